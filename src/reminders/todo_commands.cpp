#include "reminders/todo_commands.hpp"

#include <ctime>
#include <limits>

#include "contract/command_args.hpp"
#include "contract/records.hpp"
#include "core/errors.hpp"
#include "util/text.hpp"

namespace peloryx::reminders {
namespace {

// Counted in code points by first_chars, not in bytes.
constexpr size_t kMaxTitleChars = 255;

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The listed to-dos and a newly added one share these keys.
Json todo_item(int64_t id, const std::string& title, const std::optional<std::string>& note,
               int32_t priority, bool done, int64_t created_at,
               const std::optional<std::string>& due_date, int64_t focus_seconds) {
  namespace keys = core::record::todo_item;
  Json j = Json::object();
  j[keys::kId] = id;
  j[keys::kTitle] = title;
  j[keys::kNote] = optional_text(note);
  j[keys::kPriority] = priority;
  j[keys::kIsDone] = done;
  j[keys::kCreatedAt] = created_at;
  j[keys::kDueDate] = optional_text(due_date);
  j[keys::kTotalFocusSeconds] = focus_seconds;
  return j;
}

// The first `limit` code points of valid UTF-8 text.
std::string first_chars(std::string_view text, size_t limit) {
  // A code point starts at every byte that is not a continuation byte (10xxxxxx), and the text is
  // cut just before the start of code point limit+1. For "aé b" with limit 2, 'a' makes the count
  // 1, byte C3 makes it 2, byte A9 is skipped, and the space finds the count at 2, so the answer
  // is "aé".
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  // A text with at most `limit` code points comes back whole.
  return std::string(text);
}

bool is_text_or_null(const core::Statement& st, int column) {
  const int type = st.column_type(column);
  return type == SQLITE_TEXT || type == SQLITE_NULL;
}

// A row whose columns do not have the record's types is left out.
std::optional<Json> map_row(const core::Statement& st) {
  // Columns 0, 3, 5 and 7 are id, priority, created_at and the coalesced focus total. A real or
  // text value in any of them leaves the row out.
  for (int column : {0, 3, 5, 7}) {
    if (st.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  }
  if (st.column_type(1) != SQLITE_TEXT || !is_text_or_null(st, 2) || !is_text_or_null(st, 6))
    return std::nullopt;
  const int done_type = st.column_type(4);
  // Only null counts as open, so any stored integer, 0 included, marks the to-do as done.
  if (done_type != SQLITE_INTEGER && done_type != SQLITE_NULL) return std::nullopt;
  const int64_t priority = st.get_int64(3);
  // A priority that does not fit int32 drops the row instead of being truncated.
  if (priority < std::numeric_limits<int32_t>::min() ||
      priority > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return todo_item(st.get_int64(0), st.get_text(1), st.get_optional_text(2),
                   static_cast<int32_t>(priority), done_type != SQLITE_NULL, st.get_int64(5),
                   st.get_optional_text(6), st.get_int64(7));
}

int64_t unix_now() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

Json get_todos_command(const core::CommandCall& call) {
  auto db = call.app().db->lock();
  Json list = Json::array();
  std::optional<core::Statement> st;
  try {
    st.emplace(
        db->prepare("SELECT id, title, note, priority, done_at, created_at, due_date, "
                    "COALESCE(total_focus_seconds, 0) "
                    "FROM todos ORDER BY id ASC"));
  } catch (const core::DbError&) {
    // A failing prepare, such as one on a missing table, answers an empty list rather than an
    // error.
    return list;
  }
  try {
    while (st->step()) {
      if (auto item = map_row(*st)) list.push_back(std::move(*item));
    }
  } catch (const core::DbError&) {
    // What was read so far stands.
  }
  return list;
}

Json add_todo_command(const core::CommandCall& call) {
  using namespace core::arg::add_todo;
  // The title comes from kTitle, then from kText, and otherwise is "Tugas Baru". Only a title that
  // is empty after trimming is refused.
  const std::string given =
      call.args.get(kTitle).value_or(call.args.get(kText).value_or("Tugas Baru"));
  const int32_t priority = call.args.get(kPriority).value_or(0);
  const std::string_view trimmed = util::trim_unicode_whitespace(given);
  if (trimmed.empty()) throw CommandError("Judul tugas tidak boleh kosong");
  // The title is trimmed before it is shortened, so leading blanks do not count toward the 255
  // code points.
  const std::string title = first_chars(trimmed, kMaxTitleChars);
  const auto note = call.args.get(kNote);
  const auto due_date = call.args.get(kDueDate);
  const int64_t created_at = unix_now();

  auto db = call.app().db->lock();
  db->prepare(
        "INSERT INTO todos (title, note, priority, created_at, due_date) VALUES (?1, ?2, ?3, ?4, "
        "?5)")
      .bind(1, title)
      .bind(2, note)
      .bind(3, static_cast<int64_t>(priority))
      .bind(4, created_at)
      .bind(5, due_date)
      .run();
  // Answers the values just bound, with the to-do open and no focus time, without reading the row
  // back.
  return todo_item(db->last_insert_rowid(), title, note, priority, false, created_at, due_date, 0);
}

Json toggle_todo_command(const core::CommandCall& call) {
  const int64_t id = call.args.get(core::arg::toggle_todo::kId);
  auto db = call.app().db->lock();
  try {
    // A single statement flips done_at and returns the new value, so no separate read is needed.
    auto st = db->prepare(
        "UPDATE todos\n"
        "SET done_at = CASE WHEN done_at IS NULL THEN ?1 ELSE NULL END\n"
        "WHERE id = ?2\n"
        "RETURNING done_at");
    st.bind(1, unix_now()).bind(2, id);
    // No returned row means no to-do has this id. Throwing DbError here sends that case through
    // the same user message as a failing statement.
    if (!st.step()) throw core::DbError(core::kNoRows);
    // True when done_at now holds a timestamp, that is, the to-do is now done.
    return !st.is_null(0);
  } catch (const core::DbError& e) {
    throw CommandError("Tugas #" + std::to_string(id) +
                       " tidak ditemukan atau gagal diperbarui: " + e.what());
  }
}

Json update_todo_date_command(const core::CommandCall& call) {
  using namespace core::arg::update_todo_date;
  auto db = call.app().db->lock();
  // An unknown id changes nothing and still answers null.
  db->prepare("UPDATE todos SET due_date = ?1 WHERE id = ?2")
      .bind(1, call.args.get(kDueDate))
      .bind(2, call.args.get(kId))
      .run();
  return nullptr;
}

Json add_todo_focus_time_command(const core::CommandCall& call) {
  using namespace core::arg::add_todo_focus_time;
  const int64_t id = call.args.get(kId);
  const int64_t seconds = call.args.get(kSeconds);
  // Nothing to add: the table is not touched.
  if (seconds <= 0) return 0;
  auto db = call.app().db->lock();
  // The sum stops at the largest 64-bit integer: past it SQLite would turn
  // the column into a real number, and the to-do would drop out of the list.
  db->prepare(
        "UPDATE todos SET total_focus_seconds = CASE"
        " WHEN COALESCE(total_focus_seconds, 0) > 9223372036854775807 - ?1 THEN "
        "9223372036854775807"
        " ELSE COALESCE(total_focus_seconds, 0) + ?1 END WHERE id = ?2")
      .bind(1, seconds)
      .bind(2, id)
      .run();
  // The seconds are stored; a total that cannot be read back, or a to-do
  // that is gone, answers 0 rather than failing what was done.
  try {
    // Read back after the update so the answer includes the cap. For example, a total of
    // 9223372036854775800 plus 10 answers 9223372036854775807.
    auto st = db->prepare("SELECT COALESCE(total_focus_seconds, 0) FROM todos WHERE id = ?1");
    st.bind(1, id);
    if (st.step()) return st.get_int64(0);
  } catch (const core::DbError&) {
    // Answered 0 below.
  }
  return 0;
}

Json delete_todo_command(const core::CommandCall& call) {
  auto db = call.app().db->lock();
  // Deleting an id that does not exist is not an error.
  db->prepare("DELETE FROM todos WHERE id = ?1")
      .bind(1, call.args.get(core::arg::delete_todo::kId))
      .run();
  return nullptr;
}

Json clear_done_todos_command(const core::CommandCall& call) {
  auto db = call.app().db->lock();
  db->prepare("DELETE FROM todos WHERE done_at IS NOT NULL").run();
  // changes() counts the rows removed by this DELETE, so three finished to-dos answer 3.
  return db->changes();
}

}  // namespace peloryx::reminders
