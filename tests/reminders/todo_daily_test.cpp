#include "reminders/todo_daily.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "core/daily.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "fixture.hpp"
#include "support/utc_time.hpp"

namespace peloryx::reminders {
namespace {

// Each test gets its own database with the schema applied, so nothing is shared between tests.
core::Database fresh_db() {
  core::Database db = core::Database::open_in_memory();
  core::prepare_schema(db);
  return db;
}

// Steps once and reads column 0, so the query must return at least one row, as a COUNT does.
int64_t count(core::Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  st.step();
  return st.get_int64(0);
}

using testing_support::utc;

TEST(WelcomeTodos, WelcomeOnlyAnEmptyList) {
  core::Database db = fresh_db();
  // Two welcome items go into an empty table.
  add_welcome_todos(db);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM todos"), 2);

  auto st = db.prepare("SELECT title, priority, due_date, created_at FROM todos ORDER BY id");
  ASSERT_TRUE(st.step());
  // The first item's exact title and priority 1, due on today's local date.
  EXPECT_EQ(st.get_text(0), "Selamat datang di Peloryx \xF0\x9F\x8F\x9D\xEF\xB8\x8F");
  EXPECT_EQ(st.get_int64(1), 1);
  EXPECT_EQ(st.get_text(2), core::local_date_text(std::time(nullptr)));

  // A table that already has items gets no welcome.
  add_welcome_todos(db);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM todos"), 2) << "a second start adds no welcome";
  db.exec("DELETE FROM todos");
  add_welcome_todos(db);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM todos"), 2) << "an empty list is welcomed again";
}

TEST(DailyClear, RemovesWhatWasFinishedBeforeTodayOncePerDay) {
  test::ScopedTimeZone tz("America/Sao_Paulo");
  core::Database db = fresh_db();
  // 15:00 UTC on this date; get_today_date_at supplies the local date and the instant its day
  // began.
  const std::time_t now = utc(2018, 11, 4, 15, 0);
  const core::TodayDate t = core::get_today_date_at(now);
  auto add = [&](const char* title, std::optional<int64_t> done_at) {
    auto st = db.prepare("INSERT INTO todos (title, done_at, created_at) VALUES (?1, ?2, 0)");
    st.bind(1, title).bind(2, done_at).run();
  };
  // Finished a minute before the day began: the only row cleared.
  add("kemarin", t.start_of_day - 60);
  // Done exactly at the day's start counts as today and is kept, so the cut is strictly earlier.
  add("tepat tengah malam", t.start_of_day);
  add("pagi ini", t.start_of_day + 3600);
  add("terbuka", std::nullopt);

  // Answers the number of rows removed and records today's date.
  EXPECT_EQ(run_daily_todo_clear(db, t.today, t.start_of_day), 1);
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM todos"), 3);
  EXPECT_EQ(core::read_setting(db, "todoLastClearedDate"), "2018-11-04");

  add("kemarin lagi", t.start_of_day - 1);
  // The date is already recorded, so the new row finished yesterday stays until tomorrow.
  EXPECT_EQ(run_daily_todo_clear(db, t.today, t.start_of_day), 0) << "once per day";

  // Moving the date back would let the clear run again, but the setting below turns it off.
  core::write_setting(db, "todoLastClearedDate", "2018-11-03");
  core::write_setting(db, "todoAutoClearDaily", "false");
  // When disabled, nothing is removed and the recorded date is left as it was.
  EXPECT_EQ(run_daily_todo_clear(db, t.today, t.start_of_day), 0);
  EXPECT_EQ(core::read_setting(db, "todoLastClearedDate"), "2018-11-03");
  core::write_setting(db, "todoAutoClearDaily", "False");  // only the exact "false" turns it off
  // Now "kemarin lagi" is removed.
  EXPECT_EQ(run_daily_todo_clear(db, t.today, t.start_of_day), 1);
}

TEST(DailyClear, AFailingDeleteLeavesTheDateForTheNextTry) {
  core::Database db = fresh_db();
  db.exec("DROP TABLE todos");
  // The delete fails on the missing table, so the call throws and no date is recorded.
  EXPECT_THROW(run_daily_todo_clear(db, "2026-12-13", 0), core::DbError);
  EXPECT_EQ(core::read_setting(db, "todoLastClearedDate"), std::nullopt);
}

}  // namespace
}  // namespace peloryx::reminders
