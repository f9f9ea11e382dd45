#include "core/schema.hpp"

#include <cstdio>
#include <cstring>

#include "util/file_io.hpp"

namespace peloryx::core {

const char* const kSchemaBatch = R"SQL(PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA busy_timeout = 5000;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS todos (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, note TEXT, priority INTEGER DEFAULT 0, done_at INTEGER, created_at INTEGER NOT NULL, due_date TEXT, total_focus_seconds INTEGER DEFAULT 0);
CREATE TABLE IF NOT EXISTS shelf_items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, path TEXT NOT NULL, display_name TEXT, size INTEGER, pinned INTEGER DEFAULT 0, added_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS clipboard_items (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, text_content TEXT, hash TEXT UNIQUE, pinned INTEGER DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS water_log (id INTEGER PRIMARY KEY AUTOINCREMENT, amount_ml INTEGER NOT NULL, logged_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
-- Performance & Optimization Indices
CREATE UNIQUE INDEX IF NOT EXISTS idx_shelf_path_unique ON shelf_items(path);
CREATE INDEX IF NOT EXISTS idx_shelf_order ON shelf_items(pinned DESC, id DESC);
CREATE INDEX IF NOT EXISTS idx_clipboard_created ON clipboard_items(pinned DESC, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_water_logged_at ON water_log(logged_at);
CREATE INDEX IF NOT EXISTS idx_todos_done ON todos(done_at);
CREATE INDEX IF NOT EXISTS idx_todos_composite ON todos(done_at, priority DESC, id ASC);
)SQL";

namespace {

// ADD COLUMN fails with a duplicate-column error where the column already exists, as in a database
// the current batch created. Dropping these errors lets every start run all three.
const char* const kMigrations[] = {
    "ALTER TABLE todos ADD COLUMN due_date TEXT",
    "ALTER TABLE todos ADD COLUMN total_focus_seconds INTEGER DEFAULT 0",
    "CREATE INDEX IF NOT EXISTS idx_todos_due_date ON todos(due_date)",
};

// A query error, such as a missing shelf table, reads as no duplicates, so the caller rethrows the
// batch's own error.
bool has_duplicate_shelf_paths(Database& db) {
  try {
    auto st = db.prepare("SELECT 1 FROM shelf_items GROUP BY path HAVING COUNT(*) > 1 LIMIT 1");
    return st.step();
  } catch (const DbError&) {
    return false;
  }
}

}  // namespace

void run_schema_batch(Database& db) {
  const char* rest = kSchemaBatch;
  while (rest && *rest) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // sqlite3_prepare_v2 compiles only the first statement and points tail just past it, so the
    // loop walks the batch one statement at a time.
    if (sqlite3_prepare_v2(db.raw(), rest, -1, &stmt, &tail) != SQLITE_OK) {
      // The message is copied before finalizing, since later calls may replace the connection's
      // error text.
      std::string message = sqlite3_errmsg(db.raw());
      sqlite3_finalize(stmt);
      throw DbError(message);
    }
    if (stmt == nullptr) break;  // only white space or comments remain
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      std::string message = sqlite3_errmsg(db.raw());
      sqlite3_finalize(stmt);
      throw DbError(message);
    }
    sqlite3_finalize(stmt);
    rest = tail;
  }
}

void run_migrations(Database& db) {
  for (const char* sql : kMigrations) {
    sqlite3_exec(db.raw(), sql, nullptr, nullptr, nullptr);
  }
}

void prepare_schema(Database& db) {
  try {
    run_schema_batch(db);
  } catch (const DbError&) {
    // A shelf table from an older build may hold the same path twice, which
    // the unique index refuses forever. Keep one row of each path, a pinned
    // one first (an unpinned survivor would lose the pin, and the start-up
    // clear would then drop the entry), else the newest; then try the batch
    // once more. Anything else goes to the caller.
    if (!has_duplicate_shelf_paths(db)) throw;
    // For example, with ids 3 (pinned) and 7 (unpinned) on one path, 3 is kept. If neither row is
    // pinned, 7 is kept.
    db.exec(
        "DELETE FROM shelf_items WHERE id NOT IN ("
        " SELECT (SELECT k.id FROM shelf_items k WHERE k.path = g.path"
        "         ORDER BY COALESCE(k.pinned, 0) != 0 DESC, k.id DESC LIMIT 1)"
        " FROM shelf_items g GROUP BY g.path)");
    // A second failure propagates to the caller.
    run_schema_batch(db);
  }
  run_migrations(db);
}

OpenedDatabase open_app_database(const std::string& path) {
  util::make_path_private(path);
  try {
    Database db = Database::open(path);
    util::make_path_private(path);
    prepare_schema(db);
    return {std::move(db), false};
  } catch (const DbError& e) {
    std::fprintf(stderr,
                 "[Peloryx Backend] Peringatan: Gagal membuka database di disk (%s). "
                 "Menggunakan in-memory database fallback.\n",
                 e.what());
  }
  Database memory = Database::open_in_memory();  // throws: fatal for the caller
  prepare_schema(memory);
  // The flag tells the caller that nothing written will outlast the process.
  return {std::move(memory), true};
}

}  // namespace peloryx::core
