/*
 * Checks compute_prayer_times_at against known tables, input limits and the order of the day, and
 * tests the time-of-day text helpers. Each call takes latitude, longitude, an offset in hours and
 * a Unix instant. at_local turns a wall-clock time at that offset into the instant, so a case can
 * fix both the local date and the current minute. The result holds the six times as HH:MM strings,
 * the next prayer, the minutes to it, and the prayer whose minute is the current one.
 */
#include "reminders/prayer_times.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

#include "core/settings.hpp"
#include "support/utc_time.hpp"

namespace peloryx::reminders {
namespace {

// Unix seconds of a local wall-clock time at a fixed offset (hours).
int64_t at_local(int year, int month, int day, int hour, int minute, double offset) {
  // Example: 2025-06-21 00:30 at +7 is 00:30 UTC minus 25200 s, which is 17:30 UTC on the 20th.
  // llround keeps fractional offsets such as -3.5 to whole seconds.
  return static_cast<int64_t>(testing_support::utc(year, month, day, hour, minute)) -
         static_cast<int64_t>(std::llround(offset * 3600));
}

struct Expected {
  const char* name;
  double lat, lon, tz;
  int year, month, day;
  const char *subuh, *terbit, *dzuhur, *ashar, *maghrib, *isya;  // nullptr: not checked
};

class WorkedExamples : public ::testing::TestWithParam<Expected> {};

TEST_P(WorkedExamples, GiveTheKnownTimes) {
  const Expected& e = GetParam();
  const PrayerTimes t =
      compute_prayer_times_at(e.lat, e.lon, e.tz, at_local(e.year, e.month, e.day, 0, 30, e.tz));
  auto check = [](const char* want, const std::string& got, const char* what) {
    if (want) {
      EXPECT_EQ(got, want) << what;
    }
  };
  check(e.subuh, t.subuh, "subuh");
  check(e.terbit, t.terbit, "terbit");
  check(e.dzuhur, t.dzuhur, "dzuhur");
  check(e.ashar, t.ashar, "ashar");
  check(e.maghrib, t.maghrib, "maghrib");
  check(e.isya, t.isya, "isya");
}

INSTANTIATE_TEST_SUITE_P(
    Prayer, WorkedExamples,
    ::testing::Values(Expected{"Jakarta_June", -6.2088, 106.8456, 7, 2025, 6, 21, "04:40", "06:02",
                               "11:57", "15:18", "17:49", "19:04"},
                      Expected{"Default_November", 0.5217, 101.4343, 7, 2025, 11, 3, nullptr,
                               nullptr, "12:00", "15:21", nullptr, nullptr},
                      Expected{"Default_June", 0.5217, 101.4343, 7, 2025, 6, 21, nullptr, nullptr,
                               "12:18", "15:44", nullptr, nullptr},
                      // Noon 38 hours after local midnight wraps onto the clock face.
                      Expected{"NoonWraps", 0.5217, -180, 14, 2025, 6, 21, nullptr, nullptr,
                               "14:04", nullptr, nullptr, nullptr},
                      // Polar day: every altitude misses, every fallback applies.
                      Expected{"PolarDay", 89.9, 0, 0, 2025, 6, 21, "04:34", "06:02", "12:04",
                               "15:04", "18:04", "19:34"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrayerTimes, CleansInputsBeforeUse) {
  const int64_t now = at_local(2025, 6, 21, 10, 0, 7);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A value that is not finite takes its setting's default.
  namespace table = core::settings;
  // The expected values come from the settings table's defaults, not from literals.
  const double lat = table::kPrayerLatitude.default_number;
  const double lon = table::kPrayerLongitude.default_number;
  const double tz = table::kPrayerTimezone.default_number;
  const Json defaults = to_json(compute_prayer_times_at(lat, lon, tz, now));
  // Non-finite numbers take the defaults: a NaN latitude, an infinite longitude and a negative
  // infinite offset.
  EXPECT_EQ(to_json(compute_prayer_times_at(nan, lon, tz, now)), defaults);
  EXPECT_EQ(to_json(compute_prayer_times_at(lat, inf, -inf, now)), defaults);
  // Out-of-range values are clamped instead: offset 20 to 14, longitude -200 to -180, latitude 95
  // to 89.9.
  EXPECT_EQ(to_json(compute_prayer_times_at(-6.2, 106.8, 20, now)),
            to_json(compute_prayer_times_at(-6.2, 106.8, 14, now)));
  EXPECT_EQ(to_json(compute_prayer_times_at(-6.2, -200, 7, now)),
            to_json(compute_prayer_times_at(-6.2, -180, 7, now)));
  EXPECT_EQ(to_json(compute_prayer_times_at(95, 10, 1, now)),
            to_json(compute_prayer_times_at(89.9, 10, 1, now)));
}

TEST(PrayerTimes, NextPrayerAndEnteringFollowTheCurrentMinute) {
  const double lat = -6.2088, lon = 106.8456,
               tz = 7;  // Subuh 04:40, Dzuhur 11:57, Ashar 15:18, Isya 19:04
  struct Case {
    int hour, minute;
    const char* next;
    int64_t minutes;
    const char* entering;
  };
  // Terbit is never the next prayer: at 04:40 the next is Dzuhur, 437 minutes away. After Isya the
  // count runs past midnight: 19:04 gives 1440 - 1144 + 280 = 576. The entering prayer is set only
  // in a prayer's exact minute, so at 04:39 and 15:17 it is empty.
  const Case cases[] = {
      {4, 39, "Subuh", 1, nullptr},     {4, 40, "Dzuhur", 437, "Subuh"},
      {11, 57, "Ashar", 201, "Dzuhur"}, {19, 4, "Subuh", 576, "Isya"},
      {23, 59, "Subuh", 281, nullptr},  {0, 0, "Subuh", 280, nullptr},
      {15, 17, "Ashar", 1, nullptr},
  };
  for (const Case& c : cases) {
    // Seconds inside the minute are dropped.
    const PrayerTimes t =
        compute_prayer_times_at(lat, lon, tz, at_local(2025, 6, 21, c.hour, c.minute, tz) + 59);
    SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
    EXPECT_EQ(t.next_prayer, c.next);
    EXPECT_EQ(t.minutes_to_next, c.minutes);
    EXPECT_EQ(t.current_prayer_entering,
              c.entering ? std::optional<std::string>(c.entering) : std::optional<std::string>());
  }
  const Json j = to_json(compute_prayer_times_at(lat, lon, tz, at_local(2025, 6, 21, 11, 57, tz)));
  EXPECT_EQ(
      j.dump(),
      R"({"subuh":"04:40","terbit":"06:02","dzuhur":"11:57","ashar":"15:18","maghrib":"17:49","isya":"19:04",)"
      R"("nextPrayer":"Ashar","minutesToNext":201,"currentPrayerEntering":"Dzuhur"})");
}

TEST(PrayerTimes, TheOffsetAloneDecidesTheLocalDate) {
  // 2025-06-20 20:00 UTC is already 06-21 at +7 but still 06-20 at -5.
  const int64_t instant = at_local(2025, 6, 20, 20, 0, 0);
  // At +7 this instant is 03:00 on the 21st, so that day's Subuh is 100 minutes away.
  const PrayerTimes east = compute_prayer_times_at(-6.2088, 106.8456, 7, instant);
  EXPECT_EQ(east.subuh, "04:40");
  EXPECT_EQ(east.minutes_to_next, 4 * 60 + 40 - 3 * 60);  // 03:00 local
}

// Across latitudes and seasons: the order of the day holds, the day is longer
// in the hemisphere's summer, and where the sun never reaches 18° or 20°
// below the horizon the night prayers fall back to sunset/sunrise ± 90 min.
TEST(PrayerTimes, TableAcrossLatitudesAndSeasons) {
  struct Row {
    double lat;
    int month, day;
    bool twilight_fallback;  // dawn and night angles unreachable
  };
  const Row rows[] = {
      {0, 3, 20, false},   {0, 6, 21, false},   {0, 12, 21, false},   {30, 6, 21, false},
      {30, 12, 21, false}, {-30, 6, 21, false}, {-30, 12, 21, false}, {45, 3, 20, false},
      {45, 9, 22, false},  {50, 12, 21, false}, {60, 6, 21, true},    {-60, 12, 21, true},
      {60, 12, 21, false}, {-45, 6, 21, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("lat " + std::to_string(r.lat) + " " + std::to_string(r.month) + "-" +
                 std::to_string(r.day));
    // Longitude 0 and offset 0 make local time equal UTC, one minute past midnight.
    const PrayerTimes t =
        compute_prayer_times_at(r.lat, 0, 0, at_local(2025, r.month, r.day, 0, 1, 0));
    const int64_t subuh = parse_time_of_day(t.subuh), terbit = parse_time_of_day(t.terbit),
                  dzuhur = parse_time_of_day(t.dzuhur), ashar = parse_time_of_day(t.ashar),
                  maghrib = parse_time_of_day(t.maghrib), isya = parse_time_of_day(t.isya);
    EXPECT_LT(subuh, terbit);
    EXPECT_LT(terbit, dzuhur);
    EXPECT_LT(dzuhur, ashar);
    EXPECT_LT(ashar, maghrib);
    EXPECT_LT(maghrib, isya);
    // Noon on the Greenwich meridian stays within the equation of time.
    EXPECT_NEAR(static_cast<double>(dzuhur), 12 * 60 + 2, 17);
    // Two minutes are taken off maghrib before the span from terbit is measured.
    const int64_t day_length = maghrib - 2 - terbit;
    // Summer is June in the north and December in the south. The March and September rows must
    // land near 12 h 7 min.
    const bool summer = (r.lat > 0 && r.month == 6) || (r.lat < 0 && r.month == 12);
    const bool winter = (r.lat > 0 && r.month == 12) || (r.lat < 0 && r.month == 6);
    if (summer) {
      EXPECT_GT(day_length, 12 * 60 + 10);
    } else if (winter) {
      EXPECT_LT(day_length, 12 * 60 - 10);
    } else {
      EXPECT_NEAR(static_cast<double>(day_length), 12 * 60 + 7, 8);
    }
    // Only the 60° rows at their summer solstice use the fallback.
    if (r.twilight_fallback) {
      EXPECT_EQ(isya - maghrib, 90);
      EXPECT_EQ(terbit - subuh, 88);  // 90 minutes before sunrise, plus the precaution
    } else {
      EXPECT_GT(isya - maghrib, 60);
      EXPECT_LT(isya - maghrib, 180);
    }
  }
}

TEST(PrayerTimes, FormatsAndParsesTimesOfDay) {
  struct F {
    double hours;
    const char* text;
  };
  // Hours wrap into one day and round to the nearest minute. 23.999 h is 23:59.94, which rounds to
  // 24:00 and wraps to 00:00. 38.0667 h less 24 gives 14:04. Half a minute rounds up to 00:01. NaN
  // and infinity give 00:00.
  const F formats[] = {{0, "00:00"},
                       {4.5, "04:30"},
                       {23.999, "00:00"},
                       {-0.5, "23:30"},
                       {38.0667, "14:04"},
                       {0.5 / 60, "00:01"},
                       {std::nan(""), "00:00"},
                       {std::numeric_limits<double>::infinity(), "00:00"}};
  for (const F& f : formats) EXPECT_EQ(format_time_of_day(f.hours), f.text) << f.hours;

  struct P {
    const char* text;
    int64_t minutes;
  };
  // Parsing needs exactly one colon; with none or two the result is 0. Each part that does not
  // read as a number counts as 0, including one with a leading space or one too large to read.
  // Signs are honoured, so "+1:-5" is 60 - 5 = 55.
  const P parses[] = {
      {"04:40", 280}, {"4:05", 245}, {"x:30", 30}, {"12", 0},    {"1:2:3", 0},
      {"+1:-5", 55},  {"-:10", 10},  {"", 0},      {" 1:00", 0}, {"99999999999999999999:1", 1}};
  for (const P& p : parses) EXPECT_EQ(parse_time_of_day(p.text), p.minutes) << p.text;
}

}  // namespace
}  // namespace peloryx::reminders
