/*
 * Wraps the SQLite C calls so that each failure comes out as a DbError carrying SQLite's own
 * message, and each owned handle is closed or finalized in its destructor. Database::open sets up
 * a connection with extended result codes, a 5000 ms busy wait and the commit hook. prepare hands
 * out Statements that keep the raw connection pointer, which they use for error text. after_commit
 * feeds the process-wide count read by commit_count. SharedDatabase::Lock rolls back a transaction
 * that is still open when the mutex is released.
 */
#include "core/database.hpp"

#include <atomic>
#include <utility>

namespace peloryx::core {

namespace {

// Shared by every connection, but only commits reported through the WAL hook reach it, so
// connections that are not in WAL mode add nothing.
std::atomic<uint64_t> g_commits{0};

// SQLite's own checkpoint threshold, in log pages.
constexpr int kCheckpointPages = 1000;

// Runs after each commit in WAL mode. It takes the place of SQLite's own
// hook, so it also does that hook's work: a passive checkpoint once the log
// holds enough pages.
int after_commit(void*, sqlite3* db, const char* name, int pages) {
  g_commits.fetch_add(1);
  // For example, a log of 1000 pages triggers a checkpoint and one of 999 does not. The
  // checkpoint's result is ignored, and SQLITE_OK is returned so the commit itself is never
  // reported as failed.
  if (pages >= kCheckpointPages) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

}  // namespace

uint64_t commit_count() {
  return g_commits.load();
}

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
  // The length is passed, so the text does not need a NUL terminator. Only the first statement is
  // compiled, because the tail pointer is not requested.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
  if (rc != SQLITE_OK) {
    // The message is copied before finalize, because later calls can overwrite SQLite's error
    // buffer.
    std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    throw DbError(message);
  }
  // Empty or comment-only SQL prepares successfully but yields no statement.
  if (m_stmt == nullptr) throw DbError("not an SQL statement");
}

Statement::~Statement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

// The moved-from statement's handle becomes null, so its destructor skips finalize.
Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)) {}

static void check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db));
}

Statement& Statement::bind(int index, int64_t value) {
  check_bind(m_db, sqlite3_bind_int64(m_stmt, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(m_db, sqlite3_bind_double(m_stmt, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed string may end right after bind.
  // The explicit length keeps embedded NULs.
  check_bind(m_db, sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(m_db, sqlite3_bind_null(m_stmt, index));
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as SQLITE_BUSY after the busy wait or a constraint failure, becomes a
  // DbError.
  throw DbError(sqlite3_errmsg(m_db));
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(m_stmt);
  // Clearing the bindings after the reset means the next run starts with every parameter NULL.
  sqlite3_clear_bindings(m_stmt);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

int Statement::column_type(int column) const {
  return sqlite3_column_type(m_stmt, column);
}

int64_t Statement::get_int64(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

double Statement::get_double(int column) const {
  return sqlite3_column_double(m_stmt, column);
}

std::string Statement::get_text(int column) const {
  const auto* text = sqlite3_column_text(m_stmt, column);
  // A NULL column reads as an empty string; get_optional_text tells the two apart.
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::string> Statement::get_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_text(column);
}

std::optional<int64_t> Statement::get_optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_int64(column);
}

Database Database::open(const std::string& path) {
  // A NUL byte would cut c_str() short and open a different file.
  if (path.find('\0') != std::string::npos) throw DbError("path contains a NUL byte");
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // If allocation failed, db is null and there is no connection to ask, so the message falls
    // back to the text for the code.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(message);
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_wal_hook(db, after_commit, nullptr);
  return Database(db);
}

Database::Database(Database&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    // The current connection is closed before the other one's is taken, so it is not leaked.
    if (m_db) sqlite3_close_v2(m_db);
    m_db = std::exchange(other.m_db, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (m_db) sqlite3_close_v2(m_db);
}

void Database::exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The text that sqlite3_exec allocated is preferred, then freed.
    std::string message = error ? error : sqlite3_errmsg(m_db);
    sqlite3_free(error);
    throw DbError(message);
  }
}

int64_t Database::changes() const {
  return sqlite3_changes64(m_db);
}

int64_t Database::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(m_db);
}

bool Database::in_transaction() const {
  return sqlite3_get_autocommit(m_db) == 0;
}

SharedDatabase::Lock::~Lock() {
  // A moved-from Lock no longer owns its mutex, so only the live Lock issues the rollback.
  if (m_db && m_guard.owns_lock() && m_db->in_transaction()) {
    sqlite3_exec(m_db->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace peloryx::core
