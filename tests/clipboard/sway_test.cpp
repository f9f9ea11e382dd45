// The Wayland route against a real compositor: sway, headless, run as an
// unprivileged user (it refuses root) on a socket of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "clipboard/content_key.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

using peloryx::testing::ScopedEnv;

class SwayTest : public GuiClipboardTest {
 protected:
  void SetUp() override {
    GuiClipboardTest::SetUp();
    if (::access("/usr/bin/sway", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "sway or setpriv missing";
    }
    char dir[] = "/tmp/peloryx-sway-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_dir = dir;
    ASSERT_EQ(::chown(m_dir.c_str(), 65534, 65534), 0);
    const std::string config = m_dir + "/config";
    peloryx::testing::write_file(config, "");
    ::chmod(config.c_str(), 0644);
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    m_sway = std::make_unique<peloryx::testing::CapturedProcess>(std::vector<std::string>{
        "env", "-i", "PATH=/usr/bin:/bin", "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
        "WLR_RENDERER=pixman", "XDG_RUNTIME_DIR=" + m_dir, "setpriv", "--reuid=65534",
        "--regid=65534", "--clear-groups", "sway", "-c", config});
    std::string socket;
    ASSERT_TRUE(peloryx::testing::wait_until(
        [&] {
          for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos)
              socket = entry.path().string();
          }
          return !socket.empty();
        },
        std::chrono::seconds(15)))
        << "sway did not start: " << m_sway->stderr_text();
    // An absolute WAYLAND_DISPLAY names the socket itself.
    m_env = std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", socket);
    ASSERT_TRUE(peloryx::testing::wait_until(
        [] {
          return run({"wl-copy", "probe"}).succeeded();
        },
        std::chrono::seconds(10)));
  }
  void TearDown() override {
    stop_clipboard_watcher();
    if (m_notifier.joinable()) m_notifier.join();
    watcher_flags().wayland_watch_active = false;
    m_env.reset();
    m_sway.reset();
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    GuiClipboardTest::TearDown();
  }

  // wl-copy leaves a server process behind that would keep captured
  // output pipes open: its streams go to /dev/null.
  static util::ProcessResult run(const std::vector<std::string>& argv,
                                 const std::string& input_file = "/dev/null") {
    util::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(5000);
    if (argv.front() != "wl-copy") return util::system_process_runner().run(argv, options);
    std::vector<std::string> sh{"sh", "-c", "exec \"$@\" < \"$0\" > /dev/null 2>&1", input_file};
    sh.insert(sh.end(), argv.begin(), argv.end());
    return util::system_process_runner().run(sh, options);
  }

  void start_notifier() {
    m_notifier = std::thread(run_wl_paste_watcher);
    ASSERT_TRUE(peloryx::testing::wait_until(
        [] { return watcher_flags().wayland_watch_active.load(); }, std::chrono::seconds(10)));
  }

  std::string m_dir;
  std::unique_ptr<peloryx::testing::CapturedProcess> m_sway;
  std::unique_ptr<ScopedEnv> m_env;
  std::thread m_notifier;
};

TEST_F(SwayTest, NotifierFollowsSelectionChanges) {
  start_notifier();
  watcher_flags().clipboard_changed = false;
  ASSERT_TRUE(run({"wl-copy", "changed"}).succeeded());
  EXPECT_TRUE(peloryx::testing::wait_until([] { return watcher_flags().clipboard_changed.load(); },
                                           std::chrono::seconds(5)));
  stop_clipboard_watcher();
  m_notifier.join();
  EXPECT_FALSE(watcher_flags().wayland_watch_active.load());
}

TEST_F(SwayTest, ReadsTextFilesAndImagesThroughWlPaste) {
  start_notifier();
  ASSERT_TRUE(run({"wl-copy", "  from wayland  "}).succeeded());
  auto text = off_gui([] { return read_clipboard(std::nullopt); });
  EXPECT_EQ(text.text, "  from wayland  ");

  const std::string a = std::filesystem::canonical(file("a.txt")).string();
  const std::string list = file("list", "file://" + a + "\r\n");
  ASSERT_TRUE(run({"wl-copy", "--type", "text/uri-list"}, list).succeeded());
  auto files = off_gui([] { return read_clipboard(std::nullopt); });
  EXPECT_EQ(files.files, std::vector<std::string>{a});

  const std::string png = make_png(7, 5);
  const std::string png_file = file("p.png", png);
  ASSERT_TRUE(run({"wl-copy", "--type", "image/png"}, png_file).succeeded());
  const std::string key = hash_clipboard_content("img", 0, 0, png);
  auto image = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_TRUE(image.image);
  EXPECT_EQ(image.image->bytes, png);
  EXPECT_EQ(image.image->key, key);
  auto again = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(again.image);
  EXPECT_EQ(again.image->kind, ClipboardImage::Kind::Unchanged);
}

TEST_F(SwayTest, CopiesLandOnTheWaylandClipboardAndAreNotStoredAgain) {
  start_notifier();
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "ours"}}).ok);
  EXPECT_EQ(run({"wl-paste", "--no-newline"}).out, "ours");

  const std::string shelved = std::filesystem::canonical(file("a b.txt")).string();
  ASSERT_TRUE(call("add_shelf_item", {{"path", shelved}}).ok);
  ASSERT_TRUE(call("copy_file_to_clipboard", {{"path", shelved}}).ok);
  EXPECT_EQ(run({"wl-paste", "--no-newline", "--type", "text/uri-list"}).out,
            "file://" + home() + "/a%20b.txt\r\n");

  std::stop_source stop;
  std::thread loop([&, token = stop.get_token()] {
    run_clipboard_watcher(
        db(), token,
        WatcherTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(20), 3});
  });
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "ours again"}}).ok);
  ASSERT_TRUE(run({"wl-copy", "theirs"}).succeeded());
  EXPECT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->named("pelora-clipboard-new").empty(); }, 30000));
  peloryx::testing::pump_for(300);
  stop.request_stop();
  loop.join();
  auto stored = m_sink->named("pelora-clipboard-new");
  ASSERT_EQ(stored.size(), 1u) << Json(stored).dump();
  EXPECT_EQ(stored[0]["textContent"], "theirs");
}

}  // namespace
}  // namespace peloryx::clipboard::test
