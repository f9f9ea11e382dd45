// From another program's copy to the history row: the watcher on wine's
// real sequence number, the reader and the change processing, storing into
// a real SQLite file. The program's own copies are not stored again.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "clipboard/processing.hpp"
#include "core/schema.hpp"
#include "support/clipboard_peer.hpp"
#include "support/win_env.hpp"
#include "windows/clipboard_copy_windows.hpp"
#include "windows/clipboard_reader_windows.hpp"
#include "windows/clipboard_watcher_windows.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipboardImage;
using clipboard::ClipboardSnapshot;
using test::ClipboardPeer;
using test::TempDir;

// Hands each snapshot to the change processing, then tells the test.
class ProcessedReads {
 public:
  explicit ProcessedReads(core::DbHandle db) : m_db(std::move(db)) {}
  SnapshotSink sink() {
    return [this](ClipboardSnapshot snapshot, bool first_read) {
      clipboard::process_clipboard_snapshot(m_db, snapshot, first_read);
      std::lock_guard lock(m_mutex);
      m_reads.push_back(std::move(snapshot));
      m_changed.notify_all();
    };
  }
  // Waits until a snapshot read after `mark()` has been stored, and that
  // `seen` accepts.
  template <typename Seen>
  void wait_until_processed(Seen seen, const char* what) {
    std::unique_lock lock(m_mutex);
    size_t next = m_mark;
    const bool found = m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
      for (; next < m_reads.size(); ++next) {
        if (seen(m_reads[next])) return true;
      }
      return false;
    });
    if (!found) ADD_FAILURE() << "never processed: " << what;
  }
  void mark() {
    std::lock_guard lock(m_mutex);
    m_mark = m_reads.size();
  }

 private:
  core::DbHandle m_db;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<ClipboardSnapshot> m_reads;
  size_t m_mark = 0;
};

auto text_is(std::string text) {
  return [text](const ClipboardSnapshot& s) { return s.text == text; };
}
auto image_kind_is(ClipboardImage::Kind kind) {
  return [kind](const ClipboardSnapshot& s) { return s.image && s.image->kind == kind; };
}

std::vector<std::string> column(const core::DbHandle& db, const char* sql) {
  auto conn = db->lock();
  auto rows = conn->prepare(sql);
  std::vector<std::string> out;
  while (rows.step()) out.push_back(rows.get_text(0));
  return out;
}

TEST(WindowsClipboardHistory, OneRowPerDistinctContentAndNoneForTheProgramsOwnCopies) {
  TempDir tmp;
  test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
  test::ScopedEnv profile("USERPROFILE", tmp.path().c_str());
  const std::string db_file = tmp.path() + "\\peloryx.db";
  auto db = std::make_shared<core::SharedDatabase>(core::open_app_database(db_file).db);
  *clipboard::lock_own_write_key() = {};
  clipboard::watcher_flags().clipboard_changed = true;  // as at process start

  ProcessedReads reads(db);
  // Already on the clipboard at start: noted by the first read, not stored.
  auto peer = std::make_unique<ClipboardPeer>(L"set-text", std::vector<std::wstring>{L"lama"});
  std::jthread watcher([&](std::stop_token stop) {
    run_clipboard_watcher_windows(reads.sink(), stop,
                                  {std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
  });
  reads.wait_until_processed(text_is("lama"), "the text at start");

  // Each change of another program: a new peer takes over, then the old one
  // quits.
  auto copy_elsewhere = [&](const std::wstring& mode, std::vector<std::wstring> args) {
    reads.mark();
    auto next = std::make_unique<ClipboardPeer>(mode, args);
    peer = std::move(next);
  };
  copy_elsewhere(L"set-text", {L"satu"});
  reads.wait_until_processed(text_is("satu"), "satu");
  copy_elsewhere(L"set-text", {L"dua"});
  reads.wait_until_processed(text_is("dua"), "dua");
  copy_elsewhere(L"set-text", {L"  satu \n"});
  reads.wait_until_processed(text_is("  satu \n"), "satu again, padded");
  copy_elsewhere(L"set-dib", {L"3", L"2"});
  reads.wait_until_processed(image_kind_is(ClipboardImage::Kind::Rgba), "a picture");
  copy_elsewhere(L"set-dib", {L"3", L"2"});
  // The watcher hands its last image key to the reader: the same pixels
  // come back Unchanged.
  reads.wait_until_processed(image_kind_is(ClipboardImage::Kind::Unchanged),
                             "the same picture again");
  const fs::path file = fs::path(tmp.wpath()) / L"laporan.txt";
  std::ofstream(file) << "isi";
  copy_elsewhere(L"set-files", {file.wstring()});
  reads.wait_until_processed([](const ClipboardSnapshot& s) { return !s.files.empty(); }, "a file");

  // The program's own copies reach the clipboard and the watcher, and are
  // not stored.
  reads.mark();
  ASSERT_EQ(write_text_to_clipboard_windows("milik sendiri"), std::nullopt);
  reads.wait_until_processed(text_is("milik sendiri"), "own text");
  const fs::path own_image = fs::path(tmp.wpath()) / L"sendiri.png";
  const RgbaPixels own_pixels{2, 2, std::string(16, '\x7f')};
  std::ofstream(own_image, std::ios::binary) << encode_png_rgba(own_pixels);
  reads.mark();
  ASSERT_EQ(copy_checked_image_to_clipboard_windows(to_utf8_lossy(own_image.wstring())),
            std::nullopt);
  reads.wait_until_processed(image_kind_is(ClipboardImage::Kind::Unchanged), "own image");
  const fs::path own_folder = fs::path(tmp.wpath()) / L"rak";
  fs::create_directory(own_folder);
  reads.mark();
  ASSERT_EQ(copy_checked_file_to_clipboard_windows(to_utf8_lossy(own_folder.wstring())),
            std::nullopt);
  reads.wait_until_processed(
      [&](const ClipboardSnapshot& s) {
        return s.files == std::vector<std::string>{to_utf8_lossy(own_folder.wstring())};
      },
      "own folder");

  watcher.request_stop();
  watcher.join();
  peer.reset();
  EXPECT_EQ(column(db,
                   "SELECT text_content FROM clipboard_items WHERE kind = 'text' "
                   "ORDER BY text_content"),
            (std::vector<std::string>{"dua", "satu"}));
  const auto images = column(db, "SELECT text_content FROM clipboard_items WHERE kind = 'image'");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::path(to_wide(images[0])))) << images[0];
  EXPECT_EQ(column(db, "SELECT path FROM shelf_items"),
            std::vector<std::string>{to_utf8_lossy(file.wstring())});
}

// The watcher's read that was taken just before the program copied an
// image, and is processed just after: the copy must still not be stored
// when the watcher reads it next.
TEST(WindowsClipboardHistory, OwnImageIsNotStoredWhenAReadFromBeforeTheCopyIsProcessedAfterIt) {
  TempDir tmp;
  test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
  auto db = std::make_shared<core::SharedDatabase>(
      core::open_app_database(tmp.path() + "\\peloryx.db").db);
  *clipboard::lock_own_write_key() = {};
  ClipboardPeer peer(L"set-text", {L"sebelumnya"});
  clipboard::process_clipboard_snapshot(db, read_clipboard_windows(std::nullopt), true);

  const ClipboardSnapshot before = read_clipboard_windows(std::nullopt);
  ASSERT_EQ(before.text, "sebelumnya");
  const fs::path own_image = fs::path(tmp.wpath()) / L"sendiri.png";
  std::ofstream(own_image, std::ios::binary)
      << encode_png_rgba(RgbaPixels{2, 2, std::string(16, '\x5a')});
  ASSERT_EQ(copy_checked_image_to_clipboard_windows(to_utf8_lossy(own_image.wstring())),
            std::nullopt);
  clipboard::process_clipboard_snapshot(db, before, false);

  // The next read, handed what the watcher would hand it.
  std::optional<std::string> known;
  {
    auto own = clipboard::lock_own_write_key();
    known = own->last_image_key;
  }
  ClipboardSnapshot after = read_clipboard_windows(known);
  ASSERT_TRUE(after.image);
  clipboard::process_clipboard_snapshot(db, std::move(after), false);
  EXPECT_EQ(column(db, "SELECT text_content FROM clipboard_items WHERE kind = 'image'"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace peloryx::windows
