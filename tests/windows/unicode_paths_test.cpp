// The shared clipboard sources under a profile, a data folder and file
// names that the ANSI code page cannot spell, on wine's real file system
// and a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

#include "clipboard/content_key.hpp"
#include "clipboard/history_store.hpp"
#include "clipboard/image_save.hpp"
#include "clipboard/processing.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "support/win_env.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::clipboard {
namespace {

namespace fs = std::filesystem;
using windows::to_utf8_lossy;

// Each test runs with a fresh temporary folder, a profile folder under it whose name mixes an
// accented letter and CJK characters, LOCALAPPDATA and USERPROFILE both pointing at that folder,
// and a database file opened there. Members are built in declaration order, so tmp comes before
// m_home, m_home before the two ScopedEnv members that call home(), and the environment before db.
class WindowsNonAsciiPaths : public ::testing::Test {
 protected:
  WindowsNonAsciiPaths() { fs::create_directories(m_home); }

  std::string home() const { return to_utf8_lossy(m_home.wstring()); }
  fs::path wide(const std::string& utf8) const { return fs::path(windows::to_wide(utf8)); }
  // Reads every row of `sql` into a tuple whose k-th element gets the text of column k. Every
  // element is assigned from get_text, so Row must hold only types that text can be assigned to.
  // The connection lock is held until the last row has been read.
  template <typename Row>
  std::vector<Row> rows(const char* sql) {
    auto conn = db->lock();
    auto stmt = conn->prepare(sql);
    std::vector<Row> out;
    while (stmt.step()) {
      Row row;
      std::apply(
          [&](auto&... field) {
            // The comma fold runs left to right, so the increments run in order and the first
            // element takes column 0, the second column 1, and so on.
            int i = 0;
            ((field = stmt.get_text(i++)), ...);
          },
          row);
      out.push_back(std::move(row));
    }
    return out;
  }

  windows::test::TempDir tmp;
  // The profile of a user called Zoë, say.
  fs::path m_home = fs::path(tmp.wpath()) / L"Zo\u00eb \u65e5\u672c";
  // The old values are restored when the fixture is destroyed, in reverse declaration order.
  windows::test::ScopedEnv local{"LOCALAPPDATA", home().c_str()};
  windows::test::ScopedEnv profile{"USERPROFILE", home().c_str()};
  core::DbHandle db =
      std::make_shared<core::SharedDatabase>(core::open_app_database(home() + "\\peloryx.db").db);
};

// Each case is copied on its own, as a one-file snapshot. The expected row holds the full path,
// the last component as display name, and "dir" for a folder or "ref" for a file.
TEST_F(WindowsNonAsciiPaths, CopiedFilesAndFoldersReachTheShelf) {
  *lock_own_write_key() = {};
  struct Case {
    std::wstring name;
    bool folder;
  };
  const Case cases[] = {
      {L"laporan \u00fcn\u00ef.txt", false}, {L"caf\u00e9", true}, {L"\u65e5\u672c.txt", false}};
  using Row = std::tuple<std::string, std::string, std::string>;
  std::vector<Row> expected;
  for (const Case& c : cases) {
    const fs::path path = m_home / c.name;
    if (c.folder) {
      fs::create_directory(path);
    } else {
      // The expected row checks only path, name and kind, so the file's content plays no part.
      std::ofstream(path) << "isi";
    }
    const std::string text = to_utf8_lossy(path.wstring());
    ClipboardSnapshot snapshot;
    snapshot.files = {text};
    process_clipboard_snapshot(db, snapshot, false);
    // The display name is expected to be the bare name, converted back to UTF-8 with its non-ASCII
    // letters unchanged.
    expected.emplace_back(text, to_utf8_lossy(c.name), c.folder ? "dir" : "ref");
  }
  // ORDER BY id gives insertion order, which matches the case order because the snapshots are
  // processed one after another.
  EXPECT_EQ(rows<Row>("SELECT path, display_name, kind FROM shelf_items ORDER BY id"), expected);
}

TEST_F(WindowsNonAsciiPaths, ClipboardImagesAreCachedSavedAndRemoved) {
  *lock_own_write_key() = {};
  // Two by two pixels at four bytes each make 2*2*4 = 16 bytes.
  const windows::RgbaPixels pixels{2, 2,
                                   std::string("\x10\x20\x30\xff\x40\x50\x60\xff"
                                               "\x70\x80\x90\xff\xa0\xb0\xc0\xff",
                                               16)};
  // The same key goes into the snapshot and names the cached file that is expected below.
  const std::string key = hash_clipboard_content("img", 2, 2, pixels.bytes);
  ClipboardSnapshot snapshot;
  snapshot.image = ClipboardImage::rgba(pixels.bytes, key, 2, 2);
  process_clipboard_snapshot(db, snapshot, false);

  using Row = std::tuple<std::string>;
  // An image row stores the path of its cached file in text_content.
  const auto cached = rows<Row>("SELECT text_content FROM clipboard_items WHERE kind = 'image'");
  ASSERT_EQ(cached.size(), 1u);
  const std::string path = std::get<0>(cached[0]);
  EXPECT_EQ(path, core::get_clipboard_images_dir() + "\\" + clipboard_image_file_name(key));
  {
    // The file is opened through a wide path, so the non-ASCII profile folder is spelled
    // correctly. Decoding it must give back the exact pixels, which shows the cache lost nothing.
    std::ifstream in(wide(path), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto decoded = windows::decode_image_rgba(png);
    ASSERT_TRUE(std::holds_alternative<windows::RgbaPixels>(decoded)) << path;
    EXPECT_EQ(std::get<windows::RgbaPixels>(decoded).bytes, pixels.bytes);
  }

  const std::string png = windows::encode_png_rgba(pixels);
  const ShelfItem saved = save_image_to_pictures(db, png, std::string("foto"));
  // rfind with position 0 returning 0 is a prefix test: the saved file must sit in the pictures
  // folder and its name must begin with "foto_".
  EXPECT_EQ(saved.path.rfind(core::get_pictures_dir() + "\\foto_", 0), 0u) << saved.path;
  EXPECT_EQ(saved.size, static_cast<int64_t>(png.size()));
  EXPECT_TRUE(fs::exists(wide(saved.path))) << saved.path;

  {
    auto conn = db->lock();
    conn->exec("DELETE FROM clipboard_items");
    // No row refers to the cached file once clipboard_items is emptied, so the call is expected to
    // delete the file from disk.
    remove_unused_clipboard_image(*conn, {path});
  }
  EXPECT_FALSE(fs::exists(wide(path))) << path;
}

}  // namespace
}  // namespace peloryx::clipboard
