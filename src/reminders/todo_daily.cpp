#include "reminders/todo_daily.hpp"

#include <ctime>
#include <optional>

#include "core/daily.hpp"
#include "core/settings.hpp"

namespace peloryx::reminders {

void add_welcome_todos(core::Database& db) {
  try {
    int64_t count = 0;
    {
      auto st = db.prepare("SELECT COUNT(*) FROM todos");
      if (st.step()) count = st.get_int64(0);
    }
    // A list that is later emptied completely gets the welcome items again on the next call.
    if (count != 0) return;
    const std::time_t now = std::time(nullptr);
    auto st = db.prepare(
        "INSERT INTO todos (title, note, priority, created_at, due_date) VALUES "
        "('Selamat datang di Peloryx \U0001F3DD\uFE0F', 'Klik untuk menandai tugas ini selesai', "
        "1, ?1, ?2), "
        "('Eksplorasi fitur Shelf, Musik, & Waktu Salat', 'Buka tab dan seret file ke notch', 0, "
        "?1, ?2)");
    // Both rows share ?1 and ?2, so each is created now and due on today's local date.
    st.bind(1, static_cast<int64_t>(now)).bind(2, core::local_date_text(now)).run();
  } catch (const core::DbError&) {
    // A failed welcome is not worth stopping a start for.
  }
}

int64_t run_daily_todo_clear(core::Database& db, const std::string& today, int64_t start_of_day) {
  if (!core::setting_is_on(db, core::settings::kTodoAutoClearDaily)) return 0;
  // The stored date is compared as text with `today`, so any different text, including an absent
  // setting, lets the clear run.
  if (core::read_setting(db, "todoLastClearedDate") == std::optional<std::string>(today)) return 0;
  auto st = db.prepare("DELETE FROM todos WHERE done_at IS NOT NULL AND done_at < ?1");
  st.bind(1, start_of_day).run();
  const int64_t removed = db.changes();
  // The date is written only after the delete has succeeded; a throwing delete leaves it
  // unchanged, so the next call tries again.
  core::write_setting(db, "todoLastClearedDate", today);
  return removed;
}

}  // namespace peloryx::reminders
