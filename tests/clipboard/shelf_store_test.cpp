/*
 * Tests the shelf store functions insert_shelf_item, add_path_to_shelf, list_shelf_items and
 * emit_shelf_new against the fixture's database, plus the get_shelf_items listing. Paths are
 * trimmed, checked as text before any file lookup and resolved through links. They are then
 * upserted, so the same target keeps one row, its id and its pin while size and time are
 * refreshed. The listing sorts pinned rows first, then newest, then highest id; it deletes rows
 * whose path provably no longer exists and skips rows with NULL columns. Writes take the database
 * lock from lock().
 */
#include "clipboard/shelf_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/errors.hpp"
#include "core/events.hpp"
#include "fixture.hpp"
#include "support/recording_sink.hpp"

namespace peloryx::clipboard::test {
namespace {

namespace fs = std::filesystem;
using peloryx::testing::write_file;

class ShelfStoreTest : public StoreTest {
 protected:
  // Any exception becomes its message so refusals compare as strings; "(no error)" marks a call
  // that returned.
  std::string message_of(const std::function<void()>& body) {
    try {
      body();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(ShelfStoreTest, UpsertKeepsIdAndPinAndStoresTrimmedOrResolvedPaths) {
  const std::string file = home() + "/docs/report.pdf";
  write_file(file, "12345");
  auto db = lock();

  // Same path twice: one row, same id, the pin survives, the time moves on.
  const ShelfItem first = insert_shelf_item(*db, file);
  EXPECT_EQ(first.kind, "ref");
  EXPECT_EQ(first.display_name, "report.pdf");
  EXPECT_EQ(first.size, 5);
  EXPECT_FALSE(first.pinned);
  // Pinning and backdating by hand let the second insert show that it keeps the pin but moves
  // added_at forward.
  db->exec("UPDATE shelf_items SET pinned = 1, added_at = 1000");
  // Growing the file from 5 to 7 bytes shows that the size is read again on upsert.
  write_file(file, "1234567");
  const ShelfItem again = insert_shelf_item(*db, " \t" + file + "\n");
  EXPECT_EQ(again.id, first.id);
  EXPECT_TRUE(again.pinned);
  EXPECT_EQ(again.path, file);  // stored trimmed
  EXPECT_EQ(again.size, 7);
  EXPECT_GT(again.added_at, 1000);
  EXPECT_EQ(list_shelf_items(*db).size(), 1u);

  // A link is stored as its target, named after the target.
  const std::string link = home() + "/shortcut";
  fs::create_symlink(file, link);
  // Adding through the link lands on the first row, since the row is matched by the resolved
  // target.
  const ShelfItem via_link = add_path_to_shelf(*db, link);
  EXPECT_EQ(via_link.id, first.id);
  EXPECT_EQ(via_link.path, file);
  EXPECT_EQ(via_link.display_name, "report.pdf");

  // A folder, given with a trailing separator, keeps its own name.
  const ShelfItem folder = add_path_to_shelf(*db, home() + "/docs/");
  EXPECT_EQ(folder.kind, "dir");
  EXPECT_EQ(folder.size, 0);
  EXPECT_EQ(folder.display_name, "docs");
  EXPECT_EQ(folder.path, home() + "/docs");

  // The root has no last component, so its display name is "/" itself.
  const ShelfItem root = add_path_to_shelf(*db, "/");
  EXPECT_EQ(root.kind, "dir");
  EXPECT_EQ(root.size, 0);
  EXPECT_EQ(root.display_name, "/");

  // Invalid bytes in a name show as U+FFFD.
  const std::string odd = home() +
                          "/bad\xff"
                          "name.txt";
  write_file(odd, "x");
  EXPECT_EQ(insert_shelf_item(*db, odd).display_name, "bad\xEF\xBF\xBDname.txt");
}

TEST_F(ShelfStoreTest, RefusesBadPathsBeforeTouchingFiles) {
  // Both names exist on disk, so only the text check can refuse them.
  const std::string cwd = fs::current_path();
  // The working directory is moved into the home so that the relative name "-x" would resolve to
  // the file written next.
  fs::current_path(home());
  write_file(home() + "/-x", "dash");
  write_file(home() + "/a\nb", "newline");
  const std::string invalid = "Path tidak valid atau mengandung karakter dilarang";
  {
    auto db = lock();
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, "-x"); }), invalid);
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, home() + "/a\nb"); }), invalid);
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, home() + "/a\rb"); }), invalid);
    // The explicit length keeps the embedded NUL and the 'x' after it in the string.
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, std::string("/tmp\0x", 6)); }), invalid);
    // An all-blank string containing U+3000 gets the invalid-path message, not the empty-path one
    // that " \t " gets below.
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, " \u3000 "); }), invalid);
    // The working directory is put back once the relative-path cases are done.
    fs::current_path(cwd);

    EXPECT_EQ(message_of([&] { insert_shelf_item(*db, " \t "); }), "Path tidak boleh kosong");
    EXPECT_EQ(message_of([&] { insert_shelf_item(*db, home() + "/missing"); }),
              "Berkas tidak ditemukan: No such file or directory");
    // insert_shelf_item and add_path_to_shelf give the same not-found message.
    EXPECT_EQ(message_of([&] { add_path_to_shelf(*db, home() + "/missing"); }),
              "Berkas tidak ditemukan: No such file or directory");
  }
  // None of the refused calls left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 0);
}

TEST_F(ShelfStoreTest, ListsPinnedFirstThenNewestThenHighestId) {
  for (const char* name : {"a", "b", "c", "d"}) write_file(home() + "/" + name, name);
  {
    auto db = lock();
    for (const char* name : {"a", "b", "c", "d"}) insert_shelf_item(*db, home() + "/" + name);
    // a and b share a time; c is newer; d is the oldest but pinned.
    db->exec("UPDATE shelf_items SET added_at = 500 WHERE display_name IN ('a', 'b')");
    db->exec("UPDATE shelf_items SET added_at = 900 WHERE display_name = 'c'");
    db->exec("UPDATE shelf_items SET added_at = 1, pinned = 1 WHERE display_name = 'd'");
  }
  std::vector<std::string> order;
  for (const auto& item : ok("get_shelf_items")) order.push_back(item["displayName"]);
  // d leads because it is pinned and c is the newest. a and b tie on time, so b, inserted later
  // with the higher id, comes before a.
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST_F(ShelfStoreTest, DropsOnlyRowsWhosePathIsReallyGone) {
  const std::string gone = home() + "/gone.txt";
  const std::string gone_pinned = home() + "/gone-pinned.txt";
  const std::string under_file = home() + "/plain.txt";
  const std::string loop = home() + "/loop";
  for (const auto& path : {gone, gone_pinned, under_file}) write_file(path, "x");
  {
    auto db = lock();
    insert_shelf_item(*db, gone);
    insert_shelf_item(*db, gone_pinned);
    db->exec("UPDATE shelf_items SET pinned = 1 WHERE display_name = 'gone-pinned.txt'");
    insert_shelf_item(*db, under_file);
    // Rows that cannot be examined for other reasons than absence.
    fs::create_symlink(loop, loop);  // ELOOP
    // Raw SQL puts in rows whose paths cannot be resolved.
    db->exec("INSERT INTO shelf_items (kind, path, display_name, size, added_at) VALUES ('ref', '" +
             loop + "', 'loop', 0, 1)");
    // ENOTDIR: the parent is a file, so the path cannot exist.
    db->exec("INSERT INTO shelf_items (kind, path, display_name, size, added_at) VALUES ('ref', '" +
             under_file + "/child', 'child', 0, 1)");
  }
  fs::remove(gone);
  fs::remove(gone_pinned);

  std::vector<std::string> names;
  for (const auto& item : ok("get_shelf_items")) names.push_back(item["displayName"]);
  // Both deleted files lose their rows, pinned or not, and so does the child of plain.txt. The
  // self-link stays, since a loop does not prove the path is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"plain.txt", "loop"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 2);

  // This part is skipped for root, which can search a folder whatever its mode.
  if (::geteuid() != 0) {
    // A folder we may not search hides its files; the row stays.
    const std::string locked = home() + "/locked/inside.txt";
    write_file(locked, "x");
    add_path_to_shelf(*lock(), locked);
    ::chmod((home() + "/locked").c_str(), 0);
    EXPECT_EQ(ok("get_shelf_items").size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 3);
  }
}

TEST_F(ShelfStoreTest, RowsWithNullsAreSkippedNotDeleted) {
  // A NULL display_name makes the row unusable for listing, yet the listing leaves it in place.
  exec(
      "INSERT INTO shelf_items (kind, path, display_name, size, added_at) VALUES ('ref', '/', "
      "NULL, 0, 1)");
  EXPECT_EQ(ok("get_shelf_items"), Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 1);
}

TEST_F(ShelfStoreTest, EmitsNewItemThroughTheEventSink) {
  std::vector<peloryx::testing::RecordingSink::Event> events;
  {
    // The recorder captures events only while it is in scope, so they are copied out before the
    // braces close.
    peloryx::testing::ScopedRecordingSink recorder;
    write_file(home() + "/f.txt", "abc");
    const ShelfItem item = add_path_to_shelf(*lock(), home() + "/f.txt");
    emit_shelf_new(item);
    events = recorder->events();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "pelora-shelf-new");
  const Json& payload = events[0].payload;
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // The keys are compared as an ordered list, so their sequence in the payload is checked as well
  // as their set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "path", "displayName", "size", "pinned",
                                            "addedAt"}));
  EXPECT_EQ(payload["path"], home() + "/f.txt");
  // The size is 3 because the file holds "abc".
  EXPECT_EQ(payload["size"], 3);
}

}  // namespace
}  // namespace peloryx::clipboard::test
