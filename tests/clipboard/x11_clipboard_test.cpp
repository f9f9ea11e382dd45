// The reader, the copy commands and the watcher against the real X11
// clipboard of a private Xvfb, with xclip as the other program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "clipboard/content_key.hpp"
#include "clipboard/copy.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

using X11ClipboardTest = GuiClipboardTest;

TEST_F(X11ClipboardTest, ReadsTextFromAnotherProgram) {
  peer_write("  hello world \n");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_TRUE(snapshot.text);
  EXPECT_EQ(*snapshot.text, "  hello world \n");  // untrimmed
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_FALSE(snapshot.image);
}

TEST_F(X11ClipboardTest, BlankTextReadsAsNoText) {
  peer_write(" \n\t ");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  EXPECT_FALSE(snapshot.text);
}

TEST_F(X11ClipboardTest, ReadsFileListsCanonicalAndWithoutText) {
  const std::string a = file("dir/a b.txt");
  std::filesystem::create_symlink(a, home() + "/link.txt");
  peer_write("file://" + home() + "/dir/a%20b.txt\r\nfile://" + home() + "/link.txt\r\nfile://" +
                 home() + "/gone\r\n",
             "text/uri-list");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  EXPECT_EQ(snapshot.files, std::vector<std::string>{canonical(a)});
  EXPECT_FALSE(snapshot.text);
}

TEST_F(X11ClipboardTest, ReadsImagesAndRecognisesTheHandedInKey) {
  peer_write(make_png(4, 3), "image/png");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Png);
  EXPECT_EQ(snapshot.image->bytes.substr(1, 3), "PNG");
  const std::string key = snapshot.image->key;
  auto again = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(again.image);
  EXPECT_EQ(again.image->kind, ClipboardImage::Kind::Unchanged);
  EXPECT_EQ(again.image->key, key);
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersFallsBackWithinTheLimit) {
  peer_write("frozen");
  m_peers.back()->signal(SIGSTOP);
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(snapshot.text);
  EXPECT_LT(waited, std::chrono::seconds(4));
  m_peers.back()->signal(SIGCONT);
}

TEST_F(X11ClipboardTest, CopyTextPrefersTextOverContent) {
  struct Case {
    Json args;
    std::string expected;
  };
  const std::vector<Case> cases{
      {{{"text", "abc"}, {"content", "xyz"}}, "abc"},
      {{{"text", ""}, {"content", "xyz"}}, ""},
      {{{"text", nullptr}, {"content", "xyz"}}, "xyz"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) {
    auto result = call("copy_to_clipboard", c.args);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, nullptr);
    EXPECT_EQ(peer_read(), c.expected) << c.args.dump();
  }
}

TEST_F(X11ClipboardTest, CopiedTextKeepsItsSpacesAndIsNotStoredAgain) {
  auto result = call("copy_to_clipboard", {{"text", "  abc\n"}});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(peer_read(), "  abc\n");
  {
    auto own = lock_own_write_key();
    EXPECT_EQ(own->last_text_key, hash_clipboard_content("txt", 0, 0, "abc"));
  }
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  process_clipboard_snapshot(db(), std::move(snapshot), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 0);
  EXPECT_EQ(write_text_to_system_clipboard(" \t"), "");  // blank text leaves the key alone
  auto own = lock_own_write_key();
  EXPECT_EQ(own->last_text_key, hash_clipboard_content("txt", 0, 0, "abc"));
}

TEST_F(X11ClipboardTest, CopyFileOffersFourTargetsWithTheUri) {
  const std::string path = canonical(file("shelf/a b.png", "not really"));
  ASSERT_TRUE(call("add_shelf_item", {{"path", path}}).ok);
  auto result = call("copy_file_to_clipboard", {{"path", path}});
  ASSERT_TRUE(result.ok) << result.error;
  const std::string uri = "file://" + home() + "/shelf/a%20b.png";
  ASSERT_EQ(uri, file_uri_from_path(path));
  EXPECT_EQ(peer_read("text/plain"), uri);
  EXPECT_EQ(peer_read("UTF8_STRING"), uri);
  EXPECT_EQ(peer_read("x-special/gnome-copied-files"), "copy\n" + uri);
  EXPECT_EQ(peer_read("text/uri-list").substr(0, uri.size()), uri);
  auto own = lock_own_write_key();
  EXPECT_EQ(own->last_files, std::vector<std::string>{path});
}

TEST_F(X11ClipboardTest, CopyFileOfAFolderAndRefusals) {
  const std::string folder = canonical(home() + "/") + "/shelved";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(call("add_shelf_item", {{"path", folder}}).ok);
  auto result = call("copy_file_to_clipboard", {{"path", folder}});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(peer_read("text/plain"), "file://" + folder);
  EXPECT_EQ(call("copy_image_to_clipboard", {{"path", folder}}).error,
            "Target bukan berkas reguler");
  const std::string outside = canonical(file("outside.txt"));
  EXPECT_EQ(call("copy_file_to_clipboard", {{"path", outside}}).error.rfind("Akses ditolak", 0),
            0u);
}

TEST_F(X11ClipboardTest, CopyImageRoundTripsAndReadsBackUnchanged) {
  const std::string png_path = core::get_pictures_dir() + "/pic.png";
  peloryx::testing::write_file(png_path, make_png(5, 4, 0x336699ff));
  auto result = call("copy_image_to_clipboard", {{"path", png_path}});
  ASSERT_TRUE(result.ok) << result.error;
  const std::string served = peer_read("image/png");
  EXPECT_EQ(served.substr(1, 3), "PNG");
  std::optional<std::string> key;
  {
    auto own = lock_own_write_key();
    key = own->last_image_key;
  }
  ASSERT_TRUE(key);
  EXPECT_NE(*key, hash_clipboard_content("img", 0, 0,
                                         peloryx::testing::read_file(png_path)));  // the pixbuf key
  auto snapshot = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Unchanged);

  const std::string broken = core::get_pictures_dir() + "/broken.png";
  peloryx::testing::write_file(broken, "not an image");
  auto failed = call("copy_image_to_clipboard", {{"path", broken}});
  EXPECT_EQ(failed.error.rfind("Gagal memuat gambar ke clipboard GTK: ", 0), 0u) << failed.error;
  auto own = lock_own_write_key();
  EXPECT_EQ(own->last_image_key, hash_clipboard_content("img", 0, 0, "not an image"));
}

TEST_F(X11ClipboardTest, WatcherStoresOthersTextButNotItsOwnWrites) {
  peer_write("there at start");
  std::stop_source stop;
  std::thread loop([&, token = stop.get_token()] {
    run_clipboard_watcher(
        db(), token,
        WatcherTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(20), 3});
  });
  auto history = [&] { return count("SELECT COUNT(*) FROM clipboard_items"); };
  peloryx::testing::pump_for(600);
  EXPECT_EQ(history(), 0);  // the start content is only noted

  peer_write("from another program");
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->named("pelora-clipboard-new").empty(); }, 10000));
  EXPECT_EQ(m_sink->named("pelora-clipboard-new")[0]["textContent"], "from another program");

  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "written by us"}}).ok);
  peloryx::testing::pump_for(800);
  EXPECT_EQ(history(), 1);

  const std::string a = canonical(file("dropped.txt"));
  peer_write("file://" + a + "\n", "text/uri-list");
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->named("pelora-shelf-new").empty(); }, 10000));
  EXPECT_EQ(m_sink->named("pelora-shelf-new")[0]["path"], a);
  stop.request_stop();
  off_gui([&] {
    loop.join();
    return 0;
  });
}

TEST_F(X11ClipboardTest, OwnerChangeHookStopsPollingAndSignalsChanges) {
  register_owner_change_hook();
  EXPECT_TRUE(watcher_flags().gtk_hook_connected.load());
  watcher_flags().clipboard_changed = false;
  peer_write("new owner");
  EXPECT_TRUE(
      peloryx::testing::pump_until([] { return watcher_flags().clipboard_changed.load(); }, 5000));
}

}  // namespace
}  // namespace peloryx::clipboard::test
