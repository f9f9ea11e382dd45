// The Wayland route against a real compositor: sway, headless, run as an
// unprivileged user (it refuses root) on a socket of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard/content_key.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard_rig.hpp"
#include "support/setup_tools.hpp"

namespace peloryx::clipboard::test {
namespace {

using peloryx::testing::ScopedEnv;

class SwayTest : public GuiClipboardTest {
 protected:
  void SetUp() override {
    GuiClipboardTest::SetUp();
    ASSERT_TRUE(peloryx::testing::installed_by_setup({"/usr/bin/sway", "/usr/bin/setpriv"}));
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
    ASSERT_TRUE(peloryx::testing::eventually(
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
    ASSERT_TRUE(peloryx::testing::eventually(
        [] {
          return run({"wl-copy", "probe"}).succeeded();
        },
        std::chrono::seconds(10)));
  }
  void TearDown() override {
    stop_clipboard_watcher();
    if (m_notifier.joinable()) {
      m_notifier.request_stop();
      m_notifier.join();
    }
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
    m_notifier = std::jthread([](std::stop_token stop) { run_wl_paste_watcher(stop); });
    ASSERT_TRUE(peloryx::testing::eventually(
        [] { return watcher_flags().wayland_watch_active.load(); }, std::chrono::seconds(10)));
  }

  std::string m_dir;
  std::unique_ptr<peloryx::testing::CapturedProcess> m_sway;
  std::unique_ptr<ScopedEnv> m_env;
  std::jthread m_notifier;
};

bool has_event_text(RecordingSink& sink, const std::string& text) {
  for (const auto& item : sink.of("pelora-clipboard-new")) {
    if (item["textContent"] == text) return true;
  }
  return false;
}

TEST_F(SwayTest, NotifierFollowsSelectionChanges) {
  start_notifier();
  watcher_flags().clipboard_changed = false;
  ASSERT_TRUE(run({"wl-copy", "changed"}).succeeded());
  EXPECT_TRUE(peloryx::testing::eventually([] { return watcher_flags().clipboard_changed.load(); },
                                           std::chrono::seconds(60)));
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

  RunningWatcher watcher(db(), fast_timing());
  // Its first read notes what is there as start-up content, never stored:
  // copy only after it, or a slow start takes "theirs" for that content.
  ASSERT_TRUE(peloryx::testing::pump_until([] { return !watcher_flags().clipboard_changed.load(); },
                                           30000));
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "ours again"}}).ok);
  ASSERT_TRUE(run({"wl-copy", "theirs"}).succeeded());
  EXPECT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 30000));
  ASSERT_TRUE(pump_until_watcher_read());
  watcher.stop();
  auto stored = m_sink->of("pelora-clipboard-new");
  ASSERT_EQ(stored.size(), 1u) << Json(stored).dump();
  EXPECT_EQ(stored[0]["textContent"], "theirs");
}

// The notifier reads every change as it happens, often at the very moment
// a person pastes a fresh copy. It must not cost the copying program its
// selection: with a notifier that closed the pipe early, a wl-copy run
// lost it now and again (nine of twenty runs of this test failed with ten
// running at once).
TEST_F(SwayTest, EveryCopyCanBePastedWhileTheNotifierWatches) {
  start_notifier();
  for (int round = 0; round < 40; ++round) {
    const std::string text = "copy " + std::to_string(round);
    ASSERT_TRUE(run({"wl-copy", text}).succeeded());
    const auto pasted = run({"wl-paste", "--no-newline"});
    ASSERT_EQ(pasted.out, text) << "round " << round << ": " << pasted.err;
  }
}

// What the Wayland clipboard holds at start is noted through wl-paste,
// the route later reads take, and is never stored; GTK's answer (here the
// X11 clipboard of another display) plays no part.
TEST_F(SwayTest, ContentThereAtStartIsNeverStored) {
  peer_write("x11 side");
  ASSERT_TRUE(run({"wl-copy", "there before start"}).succeeded());
  RunningWatcher watcher(start_watcher_threads(
      db(), WatcherTiming{std::chrono::milliseconds(0), std::chrono::milliseconds(20), 3}));
  const std::string before = hash_clipboard_content("txt", 0, 0, "there before start");
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] {
        auto own = lock_own_write_key();
        return own->last_text_key == before;
      },
      15000));
  ASSERT_TRUE(run({"wl-copy", "copied after start"}).succeeded());
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return has_event_text(*m_sink, "copied after start"); }, 15000));
  auto stored = m_sink->of("pelora-clipboard-new");
  ASSERT_EQ(stored.size(), 1u) << Json(stored).dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
}

// Pasting programs trust the offered type: a JPEG goes out as real PNG
// bytes, and the program still recognises its own write.
TEST_F(SwayTest, JpegCopyIsOfferedAsRealPng) {
  start_notifier();
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 6);
  gdk_pixbuf_fill(picture, 0x40a0e0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &buffer, &size, "jpeg", nullptr, nullptr));
  const std::string jpeg(buffer, size);
  g_free(buffer);
  g_object_unref(picture);
  const std::string path = core::get_pictures_dir() + "/photo.jpg";
  peloryx::testing::write_file(path, jpeg);

  auto copied = call("copy_image_to_clipboard", {{"path", path}});
  ASSERT_TRUE(copied.ok) << copied.error;
  auto pasted = run({"wl-paste", "--type", "image/png"});
  ASSERT_TRUE(pasted.succeeded());
  ASSERT_EQ(pasted.out.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(pasted.out.data()),
                                      pasted.out.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(decoded), 8);
  EXPECT_EQ(gdk_pixbuf_get_height(decoded), 6);
  g_object_unref(loader);

  std::optional<std::string> key;
  {
    auto own = lock_own_write_key();
    key = own->last_image_key;
  }
  EXPECT_EQ(key, hash_clipboard_content("img", 0, 0, pasted.out));
  auto snapshot = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Unchanged);
}

// A notifier that dies is started again; changes are seen through the new
// one. The stored process id always names our own child, live or not yet
// reaped, never a process that merely got the same number.
TEST_F(SwayTest, KilledNotifierIsRestartedAndChangesAreSeenAgain) {
  RunningWatcher watcher(start_watcher_threads(
      db(), fast_timing(),
      NotifierBackoff{std::chrono::milliseconds(50), std::chrono::milliseconds(400),
                      std::chrono::seconds(30)}));
  std::vector<uint32_t> strangers;
  auto live_pid = [&] {
    const uint32_t pid = watcher_flags().watcher_pid.load();
    if (pid != 0 && parent_of(pid) != ::getpid() && watcher_flags().watcher_pid.load() == pid)
      strangers.push_back(pid);
    return watcher_flags().wayland_watch_active.load() ? pid : 0u;
  };
  ASSERT_TRUE(peloryx::testing::pump_until([&] { return live_pid() != 0; }, 15000));
  const std::string probe = hash_clipboard_content("txt", 0, 0, "probe");
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] {
        auto own = lock_own_write_key();
        return own->last_text_key == probe;
      },
      30000));
  const uint32_t first = live_pid();
  ASSERT_TRUE(run({"wl-copy", "before the kill"}).succeeded());
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return has_event_text(*m_sink, "before the kill"); }, 15000));

  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] {
        const uint32_t pid = live_pid();
        return pid != 0 && pid != first;
      },
      15000))
      << "the notifier was not started again";
  ASSERT_TRUE(run({"wl-copy", "after the kill"}).succeeded());
  EXPECT_TRUE(peloryx::testing::pump_until(
      [&] { return has_event_text(*m_sink, "after the kill"); }, 15000));
  EXPECT_TRUE(strangers.empty()) << "stored pid " << strangers.front() << " was not our child";
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 2);
}

}  // namespace
}  // namespace peloryx::clipboard::test
