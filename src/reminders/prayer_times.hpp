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

// Times for the local date and minute that `utc_seconds` falls on at the
// given offset (hours east of UTC). Never fails: a non-finite input takes
// its setting's default from the settings table, the rest is clamped to the
// setting's range (the latitude stops short of the poles).
PrayerTimes compute_prayer_times_at(double latitude, double longitude, double offset_hours,
                                    int64_t utc_seconds);
// Same, at the current time.
PrayerTimes compute_prayer_times(double latitude, double longitude, double offset_hours);

// Hours after local midnight (any sign or size) as "HH:MM" on the clock face.
std::string format_time_of_day(double hours);
// "H:M" as minutes after midnight; anything malformed counts as 0.
int64_t parse_time_of_day(std::string_view text);

}  // namespace peloryx::reminders
