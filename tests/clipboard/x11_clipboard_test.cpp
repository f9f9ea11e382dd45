// The reader, the copy commands and the watcher against the real X11
// clipboard of a private Xvfb, with xclip as the other program.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stop_token>
#include <thread>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/copy.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

using X11ClipboardTest = GuiClipboardTest;

// A clipboard library with nothing to give that counts how often the
// reader fell back to it: each time, the GUI thread missed the deadline.
class FallbackCounter {
 public:
  // Installs a factory that every fallback-library request goes through. The lambda captures the
  // shared counter by value, so the counter stays alive for as long as the installed lambda holds
  // it, independent of this object.
  FallbackCounter() {
    set_clipboard_library_factory(
        [count = m_count]() -> LibraryResult<std::unique_ptr<ClipboardLibrary>> {
          // Counted before answering, so count() sees each fallback even though what is handed
          // back is an error.
          ++*count;
          // Answering ContentNotAvailable makes every fallback yield nothing, so only a read that
          // reaches the real clipboard can produce the content the tests check.
          return LibraryError{LibraryErrorKind::ContentNotAvailable, {}};
        });
  }
  // Clears the factory so later tests do not keep counting into this object's counter.
  ~FallbackCounter() { set_clipboard_library_factory(nullptr); }
  int count() const { return m_count->load(); }

 private:
  // Atomic because the factory may run on the reader's thread while count() is polled from the
  // test thread.
  std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
};

TEST_F(X11ClipboardTest, ReadsTextFromAnotherProgram) {
  peer_write("  hello world \n");
  // Passing std::nullopt means no known image key, so any image would come back in full rather
  // than as Unchanged.
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_TRUE(snapshot.text);
  // Non-blank text keeps its leading and trailing whitespace, unlike the blank case below.
  EXPECT_EQ(*snapshot.text, "  hello world \n");  // untrimmed
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_FALSE(snapshot.image);
}

// Whitespace of any kind (spaces, a newline, a tab) and nothing else is reported as no text at
// all, not as an empty or blank string.
TEST_F(X11ClipboardTest, BlankTextReadsAsNoText) {
  peer_write(" \n\t ");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  EXPECT_FALSE(snapshot.text);
}

TEST_F(X11ClipboardTest, ReadsFileListsCanonicalAndWithoutText) {
  const std::string a = file("dir/a b.txt");
  // The link points at the same file as a, so after resolving it adds no second entry.
  std::filesystem::create_symlink(a, home() + "/link.txt");
  // Three CRLF-separated URIs: one with a percent-encoded space, one through the link, and one to
  // a path that does not exist.
  peer_write("file://" + home() + "/dir/a%20b.txt\r\nfile://" + home() + "/link.txt\r\nfile://" +
                 home() + "/gone\r\n",
             "text/uri-list");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  // Only canonical(a) remains. The %20 is decoded, the link resolves to the same file and is not
  // repeated, and the missing path is dropped.
  EXPECT_EQ(snapshot.files, std::vector<std::string>{canonical(a)});
  // A uri-list offered alone yields no text, even though the URIs are themselves text.
  EXPECT_FALSE(snapshot.text);
}

TEST_F(X11ClipboardTest, ReadsImagesAndRecognisesTheHandedInKey) {
  peer_write(make_png(4, 3), "image/png");
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Png);
  // Bytes 1 to 3 of any PNG are the letters of its signature, so this confirms the bytes are the
  // PNG itself.
  EXPECT_EQ(snapshot.image->bytes.substr(1, 3), "PNG");
  const std::string key = snapshot.image->key;
  // Handing the first read's key back makes the reader answer Unchanged with the same key instead
  // of the image again.
  auto again = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(again.image);
  EXPECT_EQ(again.image->kind, ClipboardImage::Kind::Unchanged);
  EXPECT_EQ(again.image->key, key);
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersFallsBackWithinTheLimit) {
  SlowIncrOwner owner(
      "UTF8_STRING", "frozen", 1, [] { return uint64_t{0}; }, true);
  // Ownership must be confirmed first, so the read goes to this owner rather than to whatever held
  // the clipboard before.
  ASSERT_TRUE(owner.owns());
  // The read has to return, and with no text.
  EXPECT_FALSE(read_from_held_owner(owner).text);
}

TEST_F(X11ClipboardTest, CopyTextPrefersTextOverContent) {
  struct Case {
    Json args;
    std::string expected;
  };
  // An empty text still wins over content. A null text falls back to content. No keys at all
  // copies an empty string.
  const std::vector<Case> cases{
      {{{"text", "abc"}, {"content", "xyz"}}, "abc"},
      {{{"text", ""}, {"content", "xyz"}}, ""},
      {{{"text", nullptr}, {"content", "xyz"}}, "xyz"},
      {Json::object(), ""},
  };
  for (const auto& c : cases) {
    auto result = call("copy_to_clipboard", c.args);
    ASSERT_TRUE(result.ok) << result.error;
    // A successful copy answers with a null value.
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
    // The key is the hash of the trimmed "abc", not of the served "  abc\n", so a later read of
    // the spaced text still matches it.
    EXPECT_EQ(own->last_text_key, hash_clipboard_content("txt", 0, 0, "abc"));
  }
  auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
  process_clipboard_snapshot(db(), std::move(snapshot), false);
  // Processing a read of our own copy adds no history row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 0);
  EXPECT_EQ(write_text_to_system_clipboard(" \t"), "");  // blank text leaves the key alone
  auto own = lock_own_write_key();
  EXPECT_EQ(own->last_text_key, hash_clipboard_content("txt", 0, 0, "abc"));
}

TEST_F(X11ClipboardTest, CopyFileOffersFourTargetsWithTheUri) {
  // The contents are not a real PNG; copying as a file does not look inside it.
  const std::string path = canonical(file("shelf/a b.png", "not really"));
  // The path is shelved first; the next test shows an unshelved path being refused.
  ASSERT_TRUE(call("add_shelf_item", {{"path", path}}).ok);
  auto result = call("copy_file_to_clipboard", {{"path", path}});
  ASSERT_TRUE(result.ok) << result.error;
  // The space in the file name becomes %20 in the URI.
  const std::string uri = "file://" + home() + "/shelf/a%20b.png";
  ASSERT_EQ(uri, file_uri_from_path(path));
  EXPECT_EQ(peer_read("text/plain"), uri);
  EXPECT_EQ(peer_read("UTF8_STRING"), uri);
  // The GNOME target carries an operation line, "copy", before the URI.
  EXPECT_EQ(peer_read("x-special/gnome-copied-files"), "copy\n" + uri);
  // Only the start is compared, so whatever follows the URI in the list does not matter.
  EXPECT_EQ(peer_read("text/uri-list").substr(0, uri.size()), uri);
  auto own = lock_own_write_key();
  // The record of our own write keeps the plain path, not the URI.
  EXPECT_EQ(own->last_files, std::vector<std::string>{path});
}

TEST_F(X11ClipboardTest, CopyFileOfAFolderAndRefusals) {
  // Canonicalising the home first and then appending keeps the folder path canonical even when
  // home is reached through a link.
  const std::string folder = canonical(home() + "/") + "/shelved";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(call("add_shelf_item", {{"path", folder}}).ok);
  auto result = call("copy_file_to_clipboard", {{"path", folder}});
  ASSERT_TRUE(result.ok) << result.error;
  // No character in the folder path needs encoding, so the URI is the path with the scheme
  // prefixed.
  EXPECT_EQ(peer_read("text/plain"), "file://" + folder);
  // Copying as an image refuses a directory, while copying as a file accepts it.
  EXPECT_EQ(call("copy_image_to_clipboard", {{"path", folder}}).error,
            "Target bukan berkas reguler");
  const std::string outside = canonical(file("outside.txt"));
  // rfind with position 0 returning 0 is a prefix check on the error text.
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
  // The recorded key differs from the hash of the file's bytes. Reading back with it is still
  // recognised as Unchanged below.
  EXPECT_NE(*key, hash_clipboard_content("img", 0, 0,
                                         peloryx::testing::read_file(png_path)));  // the pixbuf key
  auto snapshot = off_gui([key] { return read_clipboard(key); });
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Unchanged);

  const std::string broken = core::get_pictures_dir() + "/broken.png";
  peloryx::testing::write_file(broken, "not an image");
  auto failed = call("copy_image_to_clipboard", {{"path", broken}});
  // The error text is again checked as a prefix, since the loader's own message follows it.
  EXPECT_EQ(failed.error.rfind("Gagal memuat gambar ke clipboard GTK: ", 0), 0u) << failed.error;
  auto own = lock_own_write_key();
  // Even after the failed load, the recorded image key is the hash of the raw file bytes.
  EXPECT_EQ(own->last_image_key, hash_clipboard_content("img", 0, 0, "not an image"));
}

// The watcher's read taken just before the image copy and processed just
// after it: the copy is still not stored when the watcher reads it next.
TEST_F(X11ClipboardTest, OwnImageIsNotStoredWhenAReadFromBeforeTheCopyIsProcessedAfterIt) {
  peer_write("sebelumnya");
  auto read_before_copy = off_gui([] { return read_clipboard(std::nullopt); });
  ASSERT_EQ(read_before_copy.text, "sebelumnya");
  const std::string png_path = core::get_pictures_dir() + "/sendiri.png";
  peloryx::testing::write_file(png_path, make_png(4, 3, 0x55aa33ff));
  ASSERT_TRUE(call("copy_image_to_clipboard", {{"path", png_path}}).ok);
  // The stale text snapshot is processed only after the copy has recorded its image key.
  process_clipboard_snapshot(db(), std::move(read_before_copy), false);

  // Taken after the stale processing, so the next read uses whatever key that processing left in
  // place.
  std::optional<std::string> known;
  {
    auto own = lock_own_write_key();
    known = own->last_image_key;
  }
  auto next = off_gui([known] { return read_clipboard(known); });
  ASSERT_TRUE(next.image);
  process_clipboard_snapshot(db(), std::move(next), false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE kind = 'image'"), 0);
}

TEST_F(X11ClipboardTest, WatcherStoresOthersTextButNotItsOwnWrites) {
  peer_write("there at start");
  // fast_timing shortens the watcher's intervals so the waits below stay short.
  RunningWatcher watcher(db(), fast_timing());
  auto history = [&] { return count("SELECT COUNT(*) FROM clipboard_items"); };
  // The watcher must have read the clipboard once before the start content can be checked as
  // merely noted.
  ASSERT_TRUE(pump_until_watcher_read());
  EXPECT_EQ(history(), 0);  // the start content is only noted

  peer_write("from another program");
  // Waits for the event a stored item raises, driving the GUI loop while it waits.
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 10000));
  EXPECT_EQ(m_sink->of("pelora-clipboard-new")[0]["textContent"], "from another program");

  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "written by us"}}).ok);
  ASSERT_TRUE(pump_until_watcher_read());
  // Our own copy is read by the watcher but adds no row, so the count stays at the one item from
  // the other program.
  EXPECT_EQ(history(), 1);

  const std::string a = canonical(file("dropped.txt"));
  // A uri-list from elsewhere goes to the shelf rather than to the clipboard history.
  peer_write("file://" + a + "\n", "text/uri-list");
  ASSERT_TRUE(
      peloryx::testing::pump_until([&] { return !m_sink->of("pelora-shelf-new").empty(); }, 10000));
  EXPECT_EQ(m_sink->of("pelora-shelf-new")[0]["path"], a);
}

// Some file managers offer copied files only in their own list format.
TEST_F(X11ClipboardTest, GnomeFileListAloneReachesTheShelfAndPaste) {
  const std::string a = canonical(file("docs/a.txt"));
  const std::string b = canonical(file("docs/b c.txt"));
  peer_write("there at start");
  RunningWatcher watcher(db(), fast_timing());
  // Waiting until the start text is noted ensures the file list that follows is seen as a change.
  ASSERT_TRUE(peloryx::testing::pump_until([] { return text_noted("there at start"); }, 10000));

  // The operation line, then two URIs: one plain and one with its space percent-encoded.
  peer_write("copy\nfile://" + a + "\nfile://" + home() + "/docs/b%20c.txt",
             "x-special/gnome-copied-files");
  ASSERT_TRUE(
      peloryx::testing::pump_until([&] { return !m_sink->of("pelora-shelf-new").empty(); }, 10000));
  // b, listed last, is the last shelved, and both files reach the shelf.
  EXPECT_EQ(m_sink->of("pelora-shelf-new").back()["path"], b);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 2);
  // Stopped before the table is emptied, so only paste_to_shelf refills it.
  watcher.stop();

  exec("DELETE FROM shelf_items");
  auto pasted = call("paste_to_shelf");
  ASSERT_TRUE(pasted.ok) << pasted.error;
  // The clipboard still holds the GNOME list, and pasting returns both files in listed order.
  ASSERT_EQ(pasted.value.size(), 2u);
  EXPECT_EQ(pasted.value[0]["path"], a);
  EXPECT_EQ(pasted.value[1]["path"], b);
}

// The GUI thread is busy past the reader's deadline when a large picture
// arrives: the read is tried again at the next beat and the picture stored.
TEST_F(X11ClipboardTest, LargeImageCopiedWhileTheGuiThreadIsBusyIsStored) {
  struct Case {
    const char* name;
    std::string png;
    int width;
    int height;
  };
  const std::vector<Case> cases{
      {"full HD", make_png(1920, 1080, 0x3366ccff), 1920, 1080},
      {"16-bit 3000x2000", make_png16(3000, 2000), 3000, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from cleared records and events, so its checks see only its own picture.
    reset_clipboard_records();
    m_sink->clear();
    // A fresh counter per case; its destructor removes the factory at the end of the iteration.
    FallbackCounter fallbacks;
    peer_write("there at start " + std::string(c.name));
    // Reads only after a change signal, as with the owner-change hook.
    watcher_flags().gtk_hook_connected = true;
    watcher_flags().clipboard_changed = false;
    RunningWatcher watcher(db(), fast_timing());
    ASSERT_TRUE(peloryx::testing::pump_until(
        [&] { return text_noted("there at start " + std::string(c.name)); }, 10000));

    peer_write(c.png, "image/png", false);
    // Raises the change signal by hand, since the hook itself is not registered here.
    flag_clipboard_changed();
    // Busy: the GUI loop does not run until the reader has given up on it.
    ASSERT_TRUE(peloryx::testing::eventually([&] { return fallbacks.count() > 0; },
                                             std::chrono::seconds(30)));
    ASSERT_TRUE(peloryx::testing::pump_until(
        [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 30000))
        << "the picture was never stored";
    const Json item = m_sink->of("pelora-clipboard-new")[0];
    EXPECT_EQ(item["kind"], "image");
    // The stored picture keeps the source dimensions, for example 1920x1080 for the first case.
    EXPECT_EQ(stored_picture_size(item), std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE kind = 'image'"), 1);
    // Emptied so the next case can again expect exactly one image row.
    exec("DELETE FROM clipboard_items");
  }
}

// A failing assertion while the watcher runs ends that test only; the
// program goes on to report the others.
void fail_while_watching(const core::DbHandle& db) {
  // On the fatal failure the function returns early, and the watcher's destructor runs on the way
  // out.
  RunningWatcher watcher(db, fast_timing());
  ASSERT_TRUE(false) << "failed on purpose";
}

TEST_F(X11ClipboardTest, FailedAssertionWithTheWatcherRunningEndsOnlyThatTest) {
  // EXPECT_FATAL_FAILURE cannot refer to local variables, so the handle is passed through a
  // static.
  static core::DbHandle* handle = nullptr;
  handle = &db();
  EXPECT_FATAL_FAILURE(fail_while_watching(*handle), "failed on purpose");
}

TEST_F(X11ClipboardTest, OwnerChangeHookStopsPollingAndSignalsChanges) {
  // Registering the hook should switch the watcher from polling to change signals, shown by the
  // flag below.
  register_owner_change_hook();
  EXPECT_TRUE(watcher_flags().gtk_hook_connected.load());
  // Cleared before the write, so a true flag can only come from this change of owner.
  watcher_flags().clipboard_changed = false;
  peer_write("new owner");
  EXPECT_TRUE(
      peloryx::testing::pump_until([] { return watcher_flags().clipboard_changed.load(); }, 60000));
}

}  // namespace
}  // namespace peloryx::clipboard::test
