/*
 * Drives the shelf commands add_shelf_item, get_shelf_items, remove_shelf_item, toggle_shelf_pin
 * and clear_shelf through the fixture's ok and error helpers, which give a command's JSON result
 * or its error message. Each test seeds files in the temporary home, adjusts rows with raw SQL to
 * fix times and pins, and reads the list back by display name. Removing and clearing change rows
 * only, never the files on disk.
 */
#include "fixture.hpp"
#include "support/contract_records.hpp"
#include "support/temp_home.hpp"

namespace peloryx::clipboard::test {
namespace {

using peloryx::testing::write_file;

class ShelfCommandsTest : public StoreTest {
 protected:
  Json add(const std::string& name) {
    // Each file's content is its own name, so read_file can later confirm the file was left
    // untouched.
    write_file(home() + "/" + name, name);
    return ok("add_shelf_item", {{"path", home() + "/" + name}});
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // The names keep the order get_shelf_items returns, so comparing them checks the sort as well.
    for (const auto& item : ok("get_shelf_items")) out.push_back(item["displayName"]);
    return out;
  }
};

TEST_F(ShelfCommandsTest, AddListRemove) {
  EXPECT_EQ(ok("get_shelf_items"), Json::array());
  const Json a = add("a.txt");
  EXPECT_EQ(a["kind"], "ref");
  EXPECT_TRUE(testing_support::written_as_record(a, "ShelfItem"));
  // Backdating to 10 lets the re-add below show a refreshed addedAt while the id stays the same.
  exec("UPDATE shelf_items SET added_at = 10");
  const Json again = ok("add_shelf_item", {{"path", home() + "/a.txt"}});
  EXPECT_EQ(again["id"], a["id"]);
  EXPECT_GT(again["addedAt"].get<int64_t>(), 10);

  EXPECT_EQ(error("add_shelf_item", {{"path", "-rf"}}),
            "Path tidak valid atau mengandung karakter dilarang");
  EXPECT_EQ(error("add_shelf_item", {{"path", home() + "/nope"}}),
            "Berkas tidak ditemukan: No such file or directory");

  // Removing an id that does not exist is not an error and leaves the list as it was.
  EXPECT_EQ(ok("remove_shelf_item", {{"id", 999}}), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));
  EXPECT_EQ(ok("remove_shelf_item", {{"id", a["id"]}}), nullptr);
  EXPECT_EQ(ok("get_shelf_items"), Json::array());
  EXPECT_EQ(peloryx::testing::read_file(home() + "/a.txt"), "a.txt");  // the file stays
}

TEST_F(ShelfCommandsTest, TogglePinMovesTheRowAndReportsMissingIds) {
  const Json old_row = add("old");
  add("new");
  // Backdating old makes the unpinned order, newest first, new then old; pinning old must then
  // lift it above new.
  exec("UPDATE shelf_items SET added_at = 1 WHERE display_name = 'old'");
  EXPECT_EQ(names(), (std::vector<std::string>{"new", "old"}));

  // The toggle returns the new pin state, first true, then false.
  EXPECT_EQ(ok("toggle_shelf_pin", {{"id", old_row["id"]}}), true);
  EXPECT_EQ(names(), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(ok("toggle_shelf_pin", {{"id", old_row["id"]}}), false);
  EXPECT_EQ(names(), (std::vector<std::string>{"new", "old"}));

  // Any pin value other than 1 toggles to 1.
  exec("UPDATE shelf_items SET pinned = 7 WHERE display_name = 'new'");
  // Row [0] is still new, ordered by time, and it reports pinned false, so a stored 7 does not
  // count as pinned.
  EXPECT_EQ(ok("get_shelf_items")[0]["pinned"], false);
  EXPECT_EQ(ok("toggle_shelf_pin", {{"id", ok("get_shelf_items")[0]["id"]}}), true);

  // The message names the missing id and appends the database's no-rows text.
  EXPECT_EQ(error("toggle_shelf_pin", {{"id", 42}}),
            "Item Shelf #42 tidak ditemukan: Query returned no rows");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 2);
  // A string id gets a non-empty error.
  EXPECT_EQ(error("toggle_shelf_pin", {{"id", "1"}}).empty(), false);  // refused by the table
}

TEST_F(ShelfCommandsTest, ClearKeepsPinnedRowsAndFiles) {
  const Json keep = add("keep");
  add("drop1");
  add("drop2");
  ok("toggle_shelf_pin", {{"id", keep["id"]}});
  // clear_shelf answers null on success.
  EXPECT_EQ(ok("clear_shelf"), nullptr);
  EXPECT_EQ(names(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(ok("clear_shelf"), nullptr);  // only pinned rows left
  EXPECT_EQ(names(), (std::vector<std::string>{"keep"}));
  // The files behind the cleared rows stay on disk.
  EXPECT_EQ(peloryx::testing::read_file(home() + "/drop1"), "drop1");
}

TEST_F(ShelfCommandsTest, DatabaseErrorsPassThroughUnchanged) {
  // With the table gone every query fails. The write commands return SQLite's message as is, while
  // get_shelf_items still answers with an empty list.
  exec("DROP TABLE shelf_items");
  EXPECT_EQ(error("remove_shelf_item", {{"id", 1}}), "no such table: shelf_items");
  EXPECT_EQ(error("clear_shelf"), "no such table: shelf_items");
  EXPECT_EQ(error("toggle_shelf_pin", {{"id", 1}}), "no such table: shelf_items");
  EXPECT_EQ(ok("get_shelf_items"), Json::array());
}

}  // namespace
}  // namespace peloryx::clipboard::test
