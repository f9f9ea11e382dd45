#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "core/database.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "support/temp_home.hpp"

namespace peloryx::core {
namespace {

// Leaves out SQLite's own objects (names starting with sqlite_, such as sqlite_sequence), so only
// what the schema creates is compared.
std::set<std::string> names_of(Database& db, const char* type) {
  std::set<std::string> out;
  auto st =
      db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
  st.bind(1, type);
  while (st.step()) out.insert(st.get_text(0));
  return out;
}

// Returns the first column of the first row as an integer. A query that yields no row fails the
// test.
int64_t scalar(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.step()) << sql;
  return st.get_int64(0);
}

TEST(Schema, NewFileGetsTablesIndexesWalAndPrivateMode) {
  testing::TempHome home;
  const std::string path = home.root() + "/peloryx.db";
  auto opened = open_app_database(path);
  EXPECT_FALSE(opened.in_memory);
  EXPECT_EQ(
      names_of(opened.db, "table"),
      (std::set<std::string>{"todos", "shelf_items", "clipboard_items", "water_log", "settings"}));
  EXPECT_EQ(names_of(opened.db, "index"),
            (std::set<std::string>{"idx_shelf_path_unique", "idx_shelf_order",
                                   "idx_clipboard_created", "idx_water_logged_at", "idx_todos_done",
                                   "idx_todos_composite", "idx_todos_due_date"}));
  auto mode = opened.db.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.get_text(0), "wal");
  // Only the permission bits are compared: owner read and write, nothing for others.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every commit through a connection of the program is counted once it has
// ended, and the log is still checkpointed as SQLite would do by itself.
TEST(Database, CommitsAreCountedAndTheLogIsStillCheckpointed) {
  testing::TempHome home;
  auto opened = open_app_database(home.root() + "/peloryx.db");
  Database& db = opened.db;
  // synchronous OFF speeds up the 1,200 inserts below. Each row holds a 3,000-byte blob.
  db.exec("PRAGMA synchronous = OFF; CREATE TABLE blobs (data BLOB)");

  const uint64_t before = commit_count();
  // One statement outside a transaction is its own commit and counts once.
  auto insert = db.prepare("INSERT INTO blobs (data) VALUES (zeroblob(3000))");
  insert.run();
  insert.reset();
  EXPECT_EQ(commit_count(), before + 1);
  in_transaction(db, [&] {
    for (int i = 0; i < 2; ++i) {
      insert.run();
      insert.reset();
    }
    // Nothing is counted before the commit.
    EXPECT_EQ(commit_count(), before + 1);
  });
  EXPECT_EQ(commit_count(), before + 2);
  // A read commits nothing, so the count stays the same.
  auto read = db.prepare("SELECT COUNT(*) FROM blobs");
  ASSERT_TRUE(read.step());
  read.reset();
  EXPECT_EQ(commit_count(), before + 2);

  // About 2,400 log pages: without checkpoints the log would hold them all.
  for (int i = 0; i < 1200; ++i) {
    insert.run();
    insert.reset();
  }
  // A passive checkpoint reports the log's frame count in column 1. Fewer than 1,100 means
  // automatic checkpoints emptied the log along the way.
  auto checkpoint = db.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(checkpoint.step());
  EXPECT_LT(checkpoint.get_int64(1), 1100);
}

TEST(Schema, MigratesAnOlderTodoTableAndKeepsItsRows) {
  testing::TempHome home;
  const std::string path = home.root() + "/old.db";
  {
    auto db = Database::open(path);
    db.exec(
        "CREATE TABLE todos (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, note TEXT, "
        "priority INTEGER DEFAULT 0, done_at INTEGER, created_at INTEGER NOT NULL);"
        "INSERT INTO todos (title, created_at) VALUES ('lama', 1);");
  }
  ::chmod(path.c_str(), 0644);
  auto opened = open_app_database(path);
  ASSERT_FALSE(opened.in_memory);
  // due_date and total_focus_seconds exist only after migration: the first is null on the old row,
  // the second is 0.
  auto st = opened.db.prepare("SELECT title, due_date, total_focus_seconds FROM todos");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "lama");
  EXPECT_TRUE(st.is_null(1));
  EXPECT_EQ(st.get_int64(2), 0);
  struct stat s {};
  ::stat(path.c_str(), &s);
  EXPECT_EQ(s.st_mode & 0777, 0600u);
}

TEST(Schema, RepairsDuplicateShelfPathsInsteadOfFallingBack) {
  testing::TempHome home;
  const std::string path = home.root() + "/dup.db";
  {
    auto db = Database::open(path);
    // Duplicated paths: /a has two unpinned rows, /p mixes one pinned row with unpinned and NULL
    // ones, and /q has two pinned rows and one unpinned. After repair one row per path remains,
    // four in all with /b.
    db.exec(
        "CREATE TABLE shelf_items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, path "
        "TEXT NOT NULL, "
        "display_name TEXT, size INTEGER, pinned INTEGER DEFAULT 0, added_at INTEGER NOT NULL);"
        "INSERT INTO shelf_items (kind, path, pinned, added_at) VALUES ('ref', '/a', 0, 1), "
        "('ref', '/a', 0, 2),"
        " ('ref', '/b', 0, 3), ('ref', '/p', 1, 4), ('ref', '/p', 0, 5), ('ref', '/p', NULL, 6),"
        " ('ref', '/q', 1, 7), ('ref', '/q', 1, 8), ('ref', '/q', 0, 9);");
  }
  auto opened = open_app_database(path);
  EXPECT_FALSE(opened.in_memory);
  EXPECT_EQ(scalar(opened.db, "SELECT COUNT(*) FROM shelf_items"), 4);
  EXPECT_EQ(scalar(opened.db, "SELECT added_at FROM shelf_items WHERE path = '/a'"), 2)
      << "newest row kept";
  EXPECT_EQ(scalar(opened.db, "SELECT added_at FROM shelf_items WHERE path = '/p'"), 4)
      << "the pinned row kept";
  EXPECT_EQ(scalar(opened.db, "SELECT added_at FROM shelf_items WHERE path = '/q'"), 8)
      << "the newest pinned row kept";
}

TEST(Schema, FallsBackToMemoryWithTheSameSchemaWhenTheFileIsNotADatabase) {
  testing::TempHome home;
  const std::string path = home.root() + "/peloryx.db";
  // 8 KiB of 'x' has no SQLite header, so opening it as a database fails.
  const std::string garbage(8192, 'x');
  testing::write_file(path, garbage);
  ::testing::internal::CaptureStderr();
  auto opened = open_app_database(path);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(opened.in_memory);
  EXPECT_NE(err.find("[Peloryx Backend] Peringatan: Gagal membuka database di disk ("),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Menggunakan in-memory database fallback."), std::string::npos);
  EXPECT_EQ(testing::read_file(path), garbage) << "the file must stay untouched";
}

TEST(SharedDatabase, ALockReleasedMidTransactionRollsBackAndStaysUsable) {
  SharedDatabase shared(Database::open_in_memory());
  {
    auto db = shared.lock();
    db->exec("CREATE TABLE t (x INTEGER)");
  }
  // The exception leaves the scope with a transaction open. Releasing the lock must roll it back,
  // so the next holder sees no open transaction and no row.
  EXPECT_THROW(
      {
        auto db = shared.lock();
        db->exec("BEGIN");
        db->exec("INSERT INTO t VALUES (1)");
        throw std::runtime_error("body failed halfway");
      },
      std::runtime_error);
  auto db = shared.lock();
  EXPECT_FALSE(db->in_transaction());
  EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM t"), 0);
}

}  // namespace
}  // namespace peloryx::core
