#pragma once
// The database's daily shape: welcome to-dos, the start-up shelf clear and
// the once-a-day removal of finished to-dos.
#include <cstdint>
#include <ctime>
#include <string>

#include "core/database.hpp"

namespace peloryx::core {

struct TodayDate {
  std::string today;     // "%Y-%m-%d" in the local time zone
  int64_t start_of_day;  // Unix seconds of the first instant of that date
};

// Today's local date and the first instant of it. When local midnight
// happens twice the earlier one counts; when it is skipped (a DST jump at
// midnight) the day starts at the first instant that carries the date.
TodayDate get_today_date();
TodayDate get_today_date_at(std::time_t now);

// Local date text of an instant.
std::string local_date_text(std::time_t t);

// Adds the two welcome to-dos when the to-do table is empty; failures are
// ignored.
void add_welcome_todos(Database& db);

// "DELETE FROM shelf_items WHERE pinned = 0"; throws DbError.
void clear_unpinned_shelf_items(Database& db);

// Removes to-dos finished before `start_of_day`, once per local date.
// Answers the number removed; throws DbError.
int64_t run_daily_todo_clear(Database& db, const std::string& today, int64_t start_of_day);

}  // namespace peloryx::core
