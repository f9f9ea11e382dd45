#include "core/daily.hpp"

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

}  // namespace peloryx::core
