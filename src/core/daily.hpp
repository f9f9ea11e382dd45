#pragma once
// The local day: today's date and where it began, as the once-a-day steps
// of the subsystems read it.
#include <cstdint>
#include <ctime>
#include <string>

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

}  // namespace peloryx::core
