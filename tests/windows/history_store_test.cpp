// The shared content key and history store, built for Windows, on a real
// SQLite file under wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clipboard/content_key.hpp"
#include "clipboard/history_store.hpp"
#include "core/schema.hpp"
#include "support/win_env.hpp"

namespace peloryx::clipboard {
namespace {

// These are fixed digests that the shared hashing must reproduce on this build. An image key ends
// in the pixel byte count: 8 for the two 4-byte pixels, and 1 for "x".
TEST(WindowsSharedSources, ContentKeysAreTheLinuxOnes) {
  EXPECT_EQ(hash_clipboard_text("abc"), "e71fa2190541574b");
  EXPECT_EQ(hash_clipboard_text("h\xC3\xA9llo"), "a35ff71f960240e0");
  const std::string pixels("\xFF\x00\x00\xFF\x00\xFF\x00\xFF", 8);
  EXPECT_EQ(hash_clipboard_content("img", 2, 1, pixels), "img:8961b1c61b3e2304b0a73d37da7d4728_8");
  EXPECT_EQ(hash_clipboard_content("img", 0x0102030405060708ULL, 0, "x"),
            "img:d88caec2bf1fa1e422b1d30c0c3cc0fe_1");
}

TEST(WindowsSharedSources, HistoryKeepsOneRowPerTextInARealDatabaseFile) {
  windows::test::TempDir tmp;
  // LOCALAPPDATA is redirected so the app's files land in the temporary folder.
  windows::test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
  const std::string file = tmp.path() + "\\peloryx.db";
  {
    // The block closes the database before it is reopened, so the reopened file shows only what
    // was written to disk.
    auto opened = core::open_app_database(file);
    // The test must run on a real file, not on an in-memory database.
    ASSERT_FALSE(opened.in_memory);
    EXPECT_TRUE(insert_clipboard_text(opened.db, "  halo dunia  "));
    // Both inserts report true, yet only one row is left, because the text is stored trimmed and a
    // repeat does not add a row.
    EXPECT_TRUE(insert_clipboard_text(opened.db, "halo dunia"));
    EXPECT_TRUE(insert_clipboard_text(opened.db, "lain"));
    EXPECT_FALSE(insert_clipboard_text(opened.db, " \t\r\n "));
    // Whitespace-only text is refused, and so is text one byte over the limit.
    EXPECT_FALSE(insert_clipboard_text(opened.db, std::string(kMaxClipboardTextBytes + 1, 'x')));
  }
  auto reopened = core::Database::open(file);
  auto rows = reopened.prepare("SELECT text_content FROM clipboard_items ORDER BY text_content");
  std::vector<std::string> texts;
  while (rows.step()) texts.push_back(rows.get_text(0));
  // The rows are read through a separate connection, sorted by text.
  EXPECT_EQ(texts, (std::vector<std::string>{"halo dunia", "lain"}));
}

TEST(WindowsSharedSources, UnusedCachedImagesAreRemovedOnlyInsideTheCache) {
  windows::test::TempDir tmp;
  windows::test::ScopedEnv local("LOCALAPPDATA", tmp.path().c_str());
  auto db = core::open_app_database(tmp.path() + "\\peloryx.db").db;
  const std::filesystem::path cache =
      std::filesystem::path(tmp.wpath()) / L"peloryx" / L"clipboard_images";
  std::filesystem::create_directories(cache);
  const std::filesystem::path inside = cache / L"img_a.png",
                              outside = std::filesystem::path(tmp.wpath()) / L"keep.png";
  std::ofstream(inside) << "x";
  std::ofstream(outside) << "x";
  const auto text = [](const std::filesystem::path& p) {
    return windows::to_utf8_lossy(p.wstring());
  };
  // Only the path inside the clipboard_images folder is deleted. The path outside it is kept even
  // though it is passed too.
  remove_unused_clipboard_image(db, {text(inside), text(outside)});
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_TRUE(std::filesystem::exists(outside));
}

}  // namespace
}  // namespace peloryx::clipboard
