#pragma once
// A small RAII layer over the SQLite C API: one connection, prepared
// statements, and the shared handle that serialises every user of the one
// connection.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::core {

// SQLite's own message text, e.g. "UNIQUE constraint failed: ...".
class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message) : std::runtime_error(message) {}
};

// What a query that must yield a row reports when it yields none.
inline constexpr const char* kNoRows = "Query returned no rows";

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, std::nullptr_t);
  template <typename T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }

  // Steps once: true when a row is ready, false when the statement is done.
  bool step();
  // Steps to the end, for statements that yield no rows.
  void run();
  void reset();

  bool is_null(int column) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int column) const;
  int64_t get_int64(int column) const;
  double get_double(int column) const;
  std::string get_text(int column) const;
  std::optional<std::string> get_optional_text(int column) const;
  std::optional<int64_t> get_optional_int64(int column) const;

 private:
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

class Database {
 public:
  // Opens read-write, creating the file when missing; extended result codes
  // on; busy timeout 5000 ms.
  static Database open(const std::string& path);
  static Database open_in_memory() { return open(":memory:"); }

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  ~Database();

  Statement prepare(std::string_view sql) { return Statement(m_db, sql); }
  // Runs SQL text that may hold several statements.
  void exec(const std::string& sql);
  int64_t changes() const;
  int64_t last_insert_rowid() const;
  bool in_transaction() const;
  sqlite3* raw() const { return m_db; }

 private:
  explicit Database(sqlite3* db) : m_db(db) {}
  sqlite3* m_db = nullptr;
};

// Commits made through this program's connections to database files (in
// WAL mode), counted once each has ended. A reader that finds the same count
// before and after an earlier read knows no commit of this program has come
// in between.
uint64_t commit_count();

// Runs a body inside BEGIN IMMEDIATE ... COMMIT; rolls back when it throws.
template <typename F>
auto in_transaction(Database& db, F&& body) {
  db.exec("BEGIN IMMEDIATE");
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      db.exec("COMMIT");
    } else {
      auto result = body();
      db.exec("COMMIT");
      return result;
    }
  } catch (...) {
    if (db.in_transaction()) sqlite3_exec(db.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// The one connection of the process behind its mutex. A lock released while
// a transaction is still open (a body that threw halfway) rolls it back, so
// the next holder always finds a clean connection.
class SharedDatabase {
 public:
  class Lock {
   public:
    Database& operator*() const { return *m_db; }
    Database* operator->() const { return m_db; }
    Database& db() const { return *m_db; }
    ~Lock();
    Lock(Lock&&) = default;

   private:
    friend class SharedDatabase;
    Lock(std::unique_lock<std::mutex> guard, Database* db) : m_guard(std::move(guard)), m_db(db) {}
    std::unique_lock<std::mutex> m_guard;
    Database* m_db;
  };

  explicit SharedDatabase(Database db) : m_db(std::move(db)) {}
  Lock lock() { return Lock(std::unique_lock(m_mutex), &m_db); }

 private:
  std::mutex m_mutex;
  Database m_db;
};

using DbHandle = std::shared_ptr<SharedDatabase>;

}  // namespace peloryx::core
