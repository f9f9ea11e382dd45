#pragma once
// The day's five prayer times and sunrise, computed locally from a place and
// a fixed UTC offset: dawn at 20° below the horizon, night at 18°, the
// afternoon prayer at shadow factor 1, and two minutes of precaution added
// to every prayer (not to sunrise).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace peloryx::reminders {

struct PrayerTimes {
  std::string subuh;
  std::string terbit;
  std::string dzuhur;
  std::string ashar;
  std::string maghrib;
  std::string isya;
  std::string next_prayer;
  int64_t minutes_to_next = 0;
  std::optional<std::string> current_prayer_entering;
};

Json to_json(const PrayerTimes& times);

inline constexpr double kDefaultLatitude = 0.5217;
inline constexpr double kDefaultLongitude = 101.4343;
inline constexpr double kDefaultOffsetHours = 7.0;

// Times for the local date and minute that `utc_seconds` falls on at the
// given offset (hours east of UTC). Never fails: non-finite inputs take the
// defaults above, the rest is clamped to the valid ranges.
PrayerTimes compute_prayer_times_at(double latitude, double longitude, double offset_hours,
                                    int64_t utc_seconds);
// Same, at the current time.
PrayerTimes compute_prayer_times(double latitude, double longitude, double offset_hours);

// Hours after local midnight (any sign or size) as "HH:MM" on the clock face.
std::string format_time_of_day(double hours);
// "H:M" as minutes after midnight; anything malformed counts as 0.
int64_t parse_time_of_day(std::string_view text);

}  // namespace peloryx::reminders
