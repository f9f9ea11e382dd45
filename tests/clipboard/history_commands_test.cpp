/*
 * Tests the clipboard history commands end to end through the command table: listing, deleting,
 * clearing and pinning rows of clipboard_items. It also checks what each command does to the
 * cached image files that image rows name. Helpers insert rows through the store functions, then
 * set created_at or pinned with raw SQL, so order and ties are fixed by the test rather than by
 * the clock. Image rows keep their file path in text_content, which the tests use afterwards to
 * check the file on disk.
 */
#include <filesystem>

#include "clipboard/history_store.hpp"
#include "fixture.hpp"
#include "support/contract_records.hpp"

namespace peloryx::clipboard::test {
namespace {

namespace fs = std::filesystem;
using peloryx::testing::write_file;

class HistoryCommandsTest : public StoreTest {
 protected:
  // Inserts through the store, then overwrites created_at so ordering follows the argument; for
  // example, 60 rows at 1000..1059 give a strict newest-first order.
  int64_t add_text(const std::string& text, int64_t created_at) {
    const auto item = insert_clipboard_text(*lock(), text).value();
    exec("UPDATE clipboard_items SET created_at = " + std::to_string(created_at) +
         " WHERE id = " + std::to_string(item.id));
    return item.id;
  }
  // Writes a small file in the cache directory first, so the row names a file that exists.
  ClipboardItem add_image(const std::string& name, const std::string& key) {
    const std::string path = core::get_clipboard_images_dir() + "/" + name;
    write_file(path, "png");
    return insert_clipboard_image(*lock(), path, key).value();
  }
  // Texts of the listed rows, in the order the command returns them.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& item : ok("get_clipboard_items")) out.push_back(item["textContent"]);
    return out;
  }
};

TEST_F(HistoryCommandsTest, ListsFiftyNewestPinnedFirst) {
  EXPECT_EQ(ok("get_clipboard_items"), Json::array());
  // Rows t0..t59 get times 1000..1059, so t59 is the newest.
  for (int i = 0; i < 60; ++i) add_text("t" + std::to_string(i), 1000 + i);
  // An old row pinned, and a tie broken by the larger id.
  exec("UPDATE clipboard_items SET pinned = 1 WHERE text_content = 't0'");
  exec("UPDATE clipboard_items SET created_at = 1059 WHERE text_content = 't58'");

  const Json items = ok("get_clipboard_items");
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(items[0]["textContent"], "t0");
  EXPECT_EQ(items[0]["pinned"], true);
  EXPECT_EQ(items[1]["textContent"], "t59");
  EXPECT_EQ(items[2]["textContent"], "t58");
  // Index 49 is t11: the pinned t0, then the 49 newest of the rest, which are t59, t58 (tied at
  // 1059 but with the smaller id), and then t57 down to t11.
  EXPECT_EQ(items[49]["textContent"], "t11");
  std::vector<std::string> keys;
  for (const auto& [key, value] : items[0].items()) keys.push_back(key);
  // Field names and their order are part of the answer's shape.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "textContent", "pinned", "createdAt"}));
  EXPECT_TRUE(testing_support::written_as_record(items[0], "ClipboardItem"));
}

TEST_F(HistoryCommandsTest, DropsImageRowsWhoseFileIsGone) {
  const ClipboardItem gone = add_image("img_gone_3.png", "img:gone");
  const ClipboardItem kept = add_image("img_kept_3.png", "img:kept");
  // A cache path that cannot be examined for another reason stays listed.
  const std::string loop = core::get_clipboard_images_dir() + "/loop.png";
  // A link to itself exists as an entry but cannot be followed, so examining it fails with an
  // error other than not-found.
  fs::create_symlink(loop, loop);
  const auto looped = insert_clipboard_image(*lock(), loop, "img:loop").value();
  add_text("text survives", 1);
  fs::remove(gone.text_content);

  const Json items = ok("get_clipboard_items");
  std::vector<int64_t> ids;
  for (const auto& item : items) ids.push_back(item["id"]);
  // The deleted file's row is left out. The order is newest first, so the text row, dated 1, comes
  // last.
  EXPECT_EQ(ids, (std::vector<int64_t>{looped.id, kept.id, ids.back()}));
  // The row is not only hidden from the answer; it is deleted from the table.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = " + std::to_string(gone.id)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 3);
}

TEST_F(HistoryCommandsTest, DeleteRemovesTheRowAndItsUnnamedFile) {
  const ClipboardItem image = add_image("img_a_3.png", "img:a");
  const ClipboardItem shared = add_image("img_b_3.png", "img:b");
  const auto twin = insert_clipboard_image(*lock(), shared.text_content, "img:b2").value();
  const int64_t text = add_text("hello", 5);

  EXPECT_EQ(ok("delete_clipboard_item", {{"id", image.id}}), nullptr);
  EXPECT_FALSE(fs::exists(image.text_content));
  EXPECT_EQ(ok("delete_clipboard_item", {{"id", shared.id}}), nullptr);
  EXPECT_TRUE(fs::exists(shared.text_content));  // the twin still names it
  EXPECT_EQ(ok("delete_clipboard_item", {{"id", text}}), nullptr);
  // An unknown id is no error; the command answers null, as a real delete does.
  EXPECT_EQ(ok("delete_clipboard_item", {{"id", 12345}}), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
  // Pinning the remaining row shows that delete does not spare pinned rows, unlike clear.
  exec("UPDATE clipboard_items SET pinned = 1");
  EXPECT_EQ(ok("delete_clipboard_item", {{"id", twin.id}}), nullptr);  // pinned rows too
  EXPECT_FALSE(fs::exists(shared.text_content));
}

TEST_F(HistoryCommandsTest, ClearKeepsPinnedRowsAndTheirFiles) {
  const ClipboardItem pinned = add_image("img_p_3.png", "img:p");
  const ClipboardItem loose = add_image("img_l_3.png", "img:l");
  // An unpinned row naming the pinned row's file.
  insert_clipboard_image(*lock(), pinned.text_content, "img:p2");
  add_text("loose text", 1);
  ok("toggle_clipboard_pin", {{"id", pinned.id}});

  EXPECT_EQ(ok("clear_clipboard_history"), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
  EXPECT_TRUE(fs::exists(pinned.text_content));
  EXPECT_FALSE(fs::exists(loose.text_content));
  // A second clear, with only pinned rows left, changes nothing and still answers null.
  EXPECT_EQ(ok("clear_clipboard_history"), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
}

TEST_F(HistoryCommandsTest, TogglePinAndMissingIds) {
  const int64_t old_id = add_text("old", 1);
  add_text("new", 2);
  EXPECT_EQ(texts(), (std::vector<std::string>{"new", "old"}));
  // Toggle answers the new pinned state, and a pinned row sorts ahead of newer ones.
  EXPECT_EQ(ok("toggle_clipboard_pin", {{"id", old_id}}), true);
  EXPECT_EQ(texts(), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(ok("toggle_clipboard_pin", {{"id", old_id}}), false);
  EXPECT_EQ(texts(), (std::vector<std::string>{"new", "old"}));
  // Toggling left created_at at 1, so unpinning puts the row back in its old place.
  EXPECT_EQ(count("SELECT created_at FROM clipboard_items WHERE id = " + std::to_string(old_id)),
            1);

  // The error text is compared whole, including the database's message after the colon.
  EXPECT_EQ(error("toggle_clipboard_pin", {{"id", 42}}),
            "Item Clipboard #42 tidak ditemukan: Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 2);
}

TEST_F(HistoryCommandsTest, FailedDeletesTouchNoFile) {
  const ClipboardItem image = add_image("img_t_3.png", "img:t");
  exec(
      "CREATE TRIGGER no_delete BEFORE DELETE ON clipboard_items BEGIN SELECT RAISE(ABORT, "
      "'locked'); END");
  // The command's error is the database's abort message itself.
  EXPECT_EQ(error("delete_clipboard_item", {{"id", image.id}}), "locked");
  EXPECT_EQ(error("clear_clipboard_history"), "locked");
  // The file survives both failed commands, so a file is not removed when the delete of its row
  // fails.
  EXPECT_TRUE(fs::exists(image.text_content));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
}

}  // namespace
}  // namespace peloryx::clipboard::test
