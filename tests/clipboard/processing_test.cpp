// Change processing on built snapshots against a real database file.
#include "clipboard/processing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "clipboard/content_key.hpp"
#include "clipboard_rig.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"

namespace peloryx::clipboard::test {
namespace {

// Snapshots with one field filled and the rest left at ClipboardSnapshot's defaults.
ClipboardSnapshot text_snapshot(std::string text) {
  ClipboardSnapshot s;
  s.text = std::move(text);
  return s;
}

ClipboardSnapshot files_snapshot(std::vector<std::string> files) {
  ClipboardSnapshot s;
  s.files = std::move(files);
  return s;
}

// m_sink and file come from ClipboardTest; emitted events are read back from m_sink by name.
class ProcessingTest : public ClipboardTest {
 protected:
  // With first_read set, the content is noted as seen without being stored, as the first test
  // shows.
  void process(ClipboardSnapshot s, bool first_read = false) {
    process_clipboard_snapshot(db(), std::move(s), first_read);
  }
  int64_t history_rows() { return count("SELECT COUNT(*) FROM clipboard_items"); }
  int64_t shelf_rows() { return count("SELECT COUNT(*) FROM shelf_items"); }
  // created_at of the row with exactly this text, or -1 when no row has it.
  int64_t created_at(const std::string& text) {
    auto conn = lock();
    auto stmt = conn->prepare("SELECT created_at FROM clipboard_items WHERE text_content = ?1");
    stmt.bind(1, text);
    return stmt.step() ? stmt.get_int64(0) : -1;
  }
};

TEST_F(ProcessingTest, FirstReadNotesTextAsSeenWithoutStoringIt) {
  process(text_snapshot("hello"), true);
  // Text noted on the first read is not news when it is read again.
  process(text_snapshot("hello"));
  EXPECT_EQ(history_rows(), 0);
  EXPECT_TRUE(m_sink->events().empty());
  // Different text is stored and announced once.
  process(text_snapshot("other"));
  EXPECT_EQ(history_rows(), 1);
  ASSERT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
  EXPECT_EQ(m_sink->of("pelora-clipboard-new")[0]["textContent"], "other");
}

TEST_F(ProcessingTest, SameTextTwiceIsStoredOnceAndReturningTextIsRefreshed) {
  process(text_snapshot("  A  "));
  const auto first = created_at("A");
  // Trims to the same A, which is still on the clipboard: no new event.
  process(text_snapshot("A"));
  EXPECT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
  exec("UPDATE clipboard_items SET created_at = 1 WHERE text_content = 'A'");
  process(text_snapshot("B"));
  process(text_snapshot("A"));
  EXPECT_EQ(history_rows(), 2);
  // created_at was set to 1 just above, so this passing shows that the returning A got a fresh
  // time.
  EXPECT_GE(created_at("A"), first);
  // Events for A, B and the returning A.
  EXPECT_EQ(m_sink->of("pelora-clipboard-new").size(), 3u);
}

TEST_F(ProcessingTest, OwnWrittenTextIsNotStored) {
  {
    auto own = lock_own_write_key();
    own->last_text_key = hash_clipboard_content("txt", 0, 0, "mine");
  }
  // Our key was taken from the trimmed text, so this padded read of it is not stored.
  process(text_snapshot("\n mine \t"));
  EXPECT_EQ(history_rows(), 0);
}

// A read taken just before our own text reached the clipboard and processed
// after we noted it shows the text it replaced: that is no new copy. Once
// other text has been read, the same text copied again is one.
TEST_F(ProcessingTest, TheTextOurOwnCopyReplacedIsNotStoredAgainByARaceOfReads) {
  process(text_snapshot("awal"), true);
  record_own_text_key(hash_clipboard_content("txt", 0, 0, "ditulis oleh kami"));
  // A stale read of awal, processed after our key was noted: not stored.
  process(text_snapshot("awal"));
  // Our own text is not stored either.
  process(text_snapshot("ditulis oleh kami"));
  process(text_snapshot("dari program lain"));
  EXPECT_EQ(history_rows(), 1);
  ASSERT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
  EXPECT_EQ(m_sink->of("pelora-clipboard-new")[0]["textContent"], "dari program lain");

  // awal now follows other text, so it counts as a new copy.
  process(text_snapshot("awal"));
  EXPECT_EQ(history_rows(), 2);
}

TEST_F(ProcessingTest, FileManagerPayloadsAndBlankTextAreNeverStored) {
  // File-manager copy and cut payloads and blank text store nothing, either in history or on the
  // shelf.
  for (const char* text : {"copy\nfile:///home/u/a.txt", "cut\nfile:///x",
                           "x-special/nautilus-clipboard\ncopy", " \n\t "}) {
    process(text_snapshot(text));
  }
  EXPECT_EQ(history_rows(), 0);
  EXPECT_EQ(shelf_rows(), 0);
}

TEST_F(ProcessingTest, FileUriLinesOfATextGoOntoTheShelf) {
  const std::string a = file("a.txt");
  process(text_snapshot("file://" + a + "\r\nfile://" + home() + "/missing.txt\r\n"));
  EXPECT_EQ(history_rows(), 1);
  EXPECT_EQ(shelf_rows(), 1);
  auto events = m_sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "pelora-clipboard-new");
  EXPECT_EQ(events[1].name, "pelora-shelf-new");
  // The shelf records the canonical form of the path.
  EXPECT_EQ(events[1].payload["path"], canonical(a));
}

TEST_F(ProcessingTest, OversizedTextStillPutsItsFilesOnTheShelf) {
  const std::string a = file("a.txt");
  const std::string b = file("b.txt");
  std::string text;
  while (text.size() <= 50'000) text += "file://" + a + "\nfile://" + b + "\n";
  process(text_snapshot(text));
  EXPECT_EQ(history_rows(), 0);
  EXPECT_TRUE(m_sink->of("pelora-clipboard-new").empty());
  // One shelf event for the whole batch, carrying the last file listed.
  ASSERT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
  EXPECT_EQ(m_sink->of("pelora-shelf-new")[0]["path"], canonical(b));
}

TEST_F(ProcessingTest, FileListIsAddedOnceAndAgainAfterOtherContent) {
  const std::vector<std::string> files{canonical(file("1.txt")), canonical(file("2.txt")),
                                       canonical(file("3.txt"))};
  // When a file list is present, the text beside it is ignored.
  ClipboardSnapshot with_text = files_snapshot(files);
  with_text.text = "ignored text";
  process(with_text);
  EXPECT_EQ(shelf_rows(), 3);
  EXPECT_EQ(history_rows(), 0);
  ASSERT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
  EXPECT_EQ(m_sink->of("pelora-shelf-new")[0]["path"], files[2]);

  process(files_snapshot(files));
  // The same list, still on the clipboard, adds no event.
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
  process(text_snapshot("between"));
  // After other content the same list is announced again, while the shelf keeps its three rows.
  process(files_snapshot(files));
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 2u);
  EXPECT_EQ(shelf_rows(), 3);
}

// Any event fails: a fault of the code, not of the database.
class FaultySink : public core::EventSink {
 public:
  void emit(std::string_view, const Json&) override { throw std::logic_error("sink broke"); }
};

// A change the database refuses is dropped quietly; a fault of the code is
// written down once; either way the next change is stored.
TEST_F(ProcessingTest, AFailedChangeIsDroppedAndTheNextOneStored) {
  // Renaming the table makes the write fail inside the database, and nothing is printed for that.
  exec("ALTER TABLE clipboard_items RENAME TO clipboard_items_away");
  ::testing::internal::CaptureStderr();
  process(text_snapshot("ditolak"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a refused write is expected";
  exec("ALTER TABLE clipboard_items_away RENAME TO clipboard_items");
  EXPECT_EQ(history_rows(), 0);

  // A throwing sink makes this a fault of the code; it is printed once with the exception's
  // message.
  core::set_event_sink(std::make_shared<FaultySink>());
  ::testing::internal::CaptureStderr();
  process(files_snapshot({canonical(file("a.txt"))}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Peloryx] Pemrosesan papan klip gagal: sink broke\n");
  EXPECT_EQ(shelf_rows(), 1) << "what was stored before the fault stands";

  // With the recording sink back, the next change is stored and announced normally.
  core::set_event_sink(m_sink);
  process(text_snapshot("berikutnya"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE text_content = 'berikutnya'"), 1);
  EXPECT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
}

// How each kind of snapshot moves the record, first read or not.
TEST_F(ProcessingTest, OwnWriteKeyFollowsTheSnapshots) {
  const std::string f = canonical(file("f.txt"));
  struct Case {
    const char* name;
    ClipboardSnapshot snapshot;
    bool files, text, image;  // fields present afterwards
  };
  ClipboardSnapshot img;
  img.image = ClipboardImage::unchanged("img:k");
  img.text = "t";
  ClipboardSnapshot blank_payload;
  blank_payload.text = "copy\nfile:///x";
  // Cases run in order on one record, so each row gives the state after that snapshot is applied
  // on top of the previous ones; the payload, for example, keeps the text key left by the image
  // case.
  std::vector<Case> cases{
      {"text", text_snapshot("t"), false, true, false},
      {"image and text", img, false, true, true},
      {"payload keeps text key", blank_payload, false, true, false},
      {"files clear both keys", files_snapshot({f}), true, false, false},
      {"empty clears all", ClipboardSnapshot{}, false, false, false},
  };
  for (bool first_read : {true, false}) {
    // Cleared before each pass, so the first-read and later passes start from the same empty
    // record.
    reset_clipboard_records();
    for (auto& c : cases) {
      process(c.snapshot, first_read);
      auto own = lock_own_write_key();
      EXPECT_EQ(!own->last_files.empty(), c.files) << c.name;
      EXPECT_EQ(own->last_text_key.has_value(), c.text) << c.name;
      EXPECT_EQ(own->last_image_key.has_value(), c.image) << c.name;
    }
  }
}

TEST_F(ProcessingTest, ImageIsCachedOnceAndAnnouncedEachTimeItReturns) {
  const std::string png = make_png(3, 3);
  const std::string key = hash_clipboard_content("img", 0, 0, png);
  ClipboardSnapshot s;
  s.image = ClipboardImage::png(png, key);
  process(s);
  const std::string cached =
      core::get_clipboard_images_dir() + "/" + clipboard_image_file_name(key);
  struct stat st {};
  ASSERT_EQ(::stat(cached.c_str(), &st), 0);
  // The cached copy is readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(peloryx::testing::read_file(cached), png);
  const auto first_inode = st.st_ino;

  // Still on the clipboard, so nothing is stored or announced.
  process(s);  // still on the clipboard: nothing
  EXPECT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
  process(text_snapshot("between"));
  process(s);
  EXPECT_EQ(history_rows(), 2);
  EXPECT_EQ(m_sink->of("pelora-clipboard-new").size(), 3u);
  ASSERT_EQ(::stat(cached.c_str(), &st), 0);
  // Same inode: the cached file was not replaced when the image came back.
  EXPECT_EQ(st.st_ino, first_inode);
}

// The watcher's read taken just before our own image copy and processed
// just after it clears the last image key; the copy is still not stored
// when the watcher reads it next, and only that once.
TEST_F(ProcessingTest, OwnImageIsNotStoredWhenAReadFromBeforeTheCopyIsProcessedAfterIt) {
  const std::string png = make_png(3, 3);
  const std::string key = hash_clipboard_content("img", 0, 0, png);
  ClipboardSnapshot image;
  image.image = ClipboardImage::png(png, key);
  process(text_snapshot("before"), true);

  const ClipboardSnapshot read_before_copy = text_snapshot("before");
  // Our copy's key is noted, and then the stale read of before is processed after it.
  record_own_image_key(key);
  process(read_before_copy);
  // The watcher's next read sees our image, which is not stored.
  process(image);
  EXPECT_EQ(history_rows(), 0);

  // Copied again later by another program, after other content: stored.
  process(text_snapshot("between"));
  process(image);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE kind = 'image'"), 1);
}

TEST_F(ProcessingTest, RgbaImageIsEncodedAndUnchangedImageIsNotStored) {
  ClipboardSnapshot rgba;
  // 2x2 pixels at four bytes each, 16 bytes in all, encoded to PNG and stored.
  rgba.image = ClipboardImage::rgba(std::string(16, '\x7f'), "img:rgba", 2, 2);
  process(rgba);
  ClipboardSnapshot unchanged;
  unchanged.image = ClipboardImage::unchanged("img:other");
  process(unchanged);
  EXPECT_EQ(history_rows(), 1);
  // An unchanged image has no bytes to encode, so asking it for PNG throws.
  EXPECT_THROW(clipboard_image_to_png(ClipboardImage::unchanged("k")), CommandError);
}

// Auto-save runs only when the setting is exactly true; True and 1 do not enable it.
TEST_F(ProcessingTest, AutoSaveOnlyForExactlyTrue) {
  const std::string pictures = core::get_pictures_dir();
  auto saved = [&] {
    size_t n = 0;
    for (auto& entry : std::filesystem::directory_iterator(pictures))
      n += entry.path().filename().string().rfind("clip_", 0) == 0;
    return n;
  };
  int colour = 1;
  for (const char* value : {"True", "1", "true"}) {
    {
      auto conn = lock();
      core::write_setting(*conn, "clipboardAutoSaveImages", value);
    }
    // A different colour on each pass gives each image its own key, so none is deduped.
    const std::string png = make_png(2, 2, 0x10203000u + static_cast<guint32>(colour++));
    ClipboardSnapshot s;
    s.image = ClipboardImage::png(png, hash_clipboard_content("img", 0, 0, png));
    process(s);
  }
  // One clip_ file in the pictures folder and one shelf event for it, both from the pass with
  // true.
  EXPECT_EQ(saved(), 1u);
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
}

}  // namespace
}  // namespace peloryx::clipboard::test
