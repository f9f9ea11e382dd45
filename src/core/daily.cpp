#include "core/daily.hpp"

#include "core/settings.hpp"
#include "util/local_time.hpp"

namespace peloryx::core {
namespace {

struct LocalDate {
  int year, month, day;
  auto operator<=>(const LocalDate&) const = default;
};

LocalDate local_date_of(std::time_t t) {
  const std::tm tm = util::local_tm(t);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

std::string local_date_text(std::time_t t) {
  const std::tm tm = util::local_tm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

TodayDate get_today_date_at(std::time_t now) {
  const std::tm tm = util::local_tm(now);
  const LocalDate date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);

  // Local noon always carries the date; 16 hours before it always carries
  // the day before (no zone shifts its clock by more than a few hours). The
  // local date only moves forward in between, so the first instant of
  // today is found by bisection. This is midnight on ordinary days, the
  // earlier midnight when it happens twice, and the first instant after
  // the jump when a zone skips midnight.
  std::tm noon = tm;
  noon.tm_hour = 12;
  noon.tm_min = noon.tm_sec = 0;
  noon.tm_isdst = -1;
  std::time_t hi = std::mktime(&noon);
  if (hi == static_cast<std::time_t>(-1) || local_date_of(hi) != date) hi = now;
  if (hi > now) hi = now;
  std::time_t lo = hi - 16 * 3600;
  while (local_date_of(lo) >= date) lo -= 3600;
  while (hi - lo > 1) {
    const std::time_t mid = lo + (hi - lo) / 2;
    if (local_date_of(mid) >= date)
      hi = mid;
    else
      lo = mid;
  }
  const std::time_t start = hi;
  return {buf, static_cast<int64_t>(start)};
}

TodayDate get_today_date() {
  return get_today_date_at(std::time(nullptr));
}

void add_welcome_todos(Database& db) {
  try {
    int64_t count = 0;
    {
      auto st = db.prepare("SELECT COUNT(*) FROM todos");
      if (st.step()) count = st.get_int64(0);
    }
    if (count != 0) return;
    const std::time_t now = std::time(nullptr);
    auto st = db.prepare(
        "INSERT INTO todos (title, note, priority, created_at, due_date) VALUES "
        "('Selamat datang di Peloryx \U0001F3DD\uFE0F', 'Klik untuk menandai tugas ini selesai', "
        "1, ?1, ?2), "
        "('Eksplorasi fitur Shelf, Musik, & Waktu Salat', 'Buka tab dan seret file ke notch', 0, "
        "?1, ?2)");
    st.bind(1, static_cast<int64_t>(now)).bind(2, local_date_text(now)).run();
  } catch (const DbError&) {
    // A failed welcome is not worth stopping a start for.
  }
}

void clear_unpinned_shelf_items(Database& db) {
  db.prepare("DELETE FROM shelf_items WHERE pinned = 0").run();
}

int64_t run_daily_todo_clear(Database& db, const std::string& today, int64_t start_of_day) {
  if (!setting_is_on(db, settings::kTodoAutoClearDaily)) return 0;
  if (read_setting(db, "todoLastClearedDate") == std::optional<std::string>(today)) return 0;
  auto st = db.prepare("DELETE FROM todos WHERE done_at IS NOT NULL AND done_at < ?1");
  st.bind(1, start_of_day).run();
  const int64_t removed = db.changes();
  write_setting(db, "todoLastClearedDate", today);
  return removed;
}

}  // namespace peloryx::core
