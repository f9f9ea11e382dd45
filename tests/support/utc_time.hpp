#pragma once
// An instant given as a UTC calendar date and time.
#include <ctime>

namespace peloryx::testing_support {

inline std::time_t utc(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return timegm(&tm);
}

}  // namespace peloryx::testing_support
