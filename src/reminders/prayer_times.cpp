/*
 * Computes the day's prayer times from a latitude, a longitude and a fixed UTC offset. The inputs
 * are cleaned, and the local date is found from the UTC time plus the offset. The sun's
 * declination and equation of time at that date's local noon give the solar noon, and each time is
 * noon plus or minus an hour angle, rendered as "HH:MM". Those strings are parsed back to minutes
 * to find the prayer entering now and the next one.
 */
#include "reminders/prayer_times.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <numbers>

#include "contract/records.hpp"
#include "core/settings.hpp"

namespace peloryx::reminders {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRad = kPi / 180.0;
constexpr double kDeg = 180.0 / kPi;

// Sines of the target altitudes: sunrise/sunset (refraction and the sun's
// radius), dawn at -20°, night at -18°.
constexpr double kSinSunrise = -0.01453808050249695;
constexpr double kSinDawn = -0.3420201433256687;
constexpr double kSinNight = -0.3090169943749474;
constexpr double kPrecautionHours = 2.0 / 60.0;
// The latitude is kept this far from either pole, where the hour angles fail.
constexpr double kPolarLimit = 89.9;

constexpr std::array<const char*, 5> kPrayerNames = {"Subuh", "Dzuhur", "Ashar", "Maghrib", "Isya"};

double clean(double value, double fallback, double lo, double hi) {
  // Checked first because std::clamp hands NaN back unchanged.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // Rounds toward negative infinity: floor_div(-1, 86400) is -1, so the second before midnight
  // falls on the previous day.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

// Gregorian date of a day count since 1970-01-01.
CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Years here start in March, so January and February (m of 2 or less) belong to the next
  // calendar year.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

// Hour angle (hours) at which the sun stands at the altitude whose sine is
// `s`, or nothing when it never gets there that day.
std::optional<double> hour_angle(double s, double phi, double delta) {
  const double c = (s - std::sin(phi) * std::sin(delta)) / (std::cos(phi) * std::cos(delta));
  if (std::isnan(c) || std::fabs(c) > 1.0) return std::nullopt;
  // A c outside [-1, 1] means the sun stays above or below that altitude all day. The acos result
  // in degrees divided by 15 gives hours, so 90° is 6 hours.
  return std::acos(c) * kDeg / 15.0;
}

std::optional<int64_t> parse_signed_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  // Only one leading "+" is allowed: "+5" gives 5, while "++5" gives nothing.
  if (part.empty() || part.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  // from_chars takes "-" followed by digits only; a bare "-" fails above.
  return value;
}

}  // namespace

Json to_json(const PrayerTimes& t) {
  namespace keys = core::record::prayer_times;
  Json j = Json::object();
  j[keys::kSubuh] = t.subuh;
  j[keys::kTerbit] = t.terbit;
  j[keys::kDzuhur] = t.dzuhur;
  j[keys::kAshar] = t.ashar;
  j[keys::kMaghrib] = t.maghrib;
  j[keys::kIsya] = t.isya;
  j[keys::kNextPrayer] = t.next_prayer;
  j[keys::kMinutesToNext] = t.minutes_to_next;
  j[keys::kCurrentPrayerEntering] =
      t.current_prayer_entering ? Json(*t.current_prayer_entering) : Json(nullptr);
  return j;
}

std::string format_time_of_day(double hours) {
  if (!std::isfinite(hours)) return "00:00";
  const double scaled = std::round(hours * 60.0);  // halves away from zero
  // Values beyond the 64-bit range saturate; no real day gets near them.
  int64_t minutes = scaled >= 9.2e18    ? std::numeric_limits<int64_t>::max()
                    : scaled <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                        : static_cast<int64_t>(scaled);
  minutes %= 1440;
  // C++ keeps the sign of the left operand in %, so negative minutes are moved up. For example,
  // -0.5 hours is -30, then 1410, giving "23:30"; 25 hours is 1500, then 60, giving "01:00".
  if (minutes < 0) minutes += 1440;
  char buf[6] = {
      static_cast<char>('0' + minutes / 60 / 10), static_cast<char>('0' + minutes / 60 % 10), ':',
      static_cast<char>('0' + minutes % 60 / 10), static_cast<char>('0' + minutes % 60 % 10), '\0'};
  return buf;
}

int64_t parse_time_of_day(std::string_view text) {
  const size_t colon = text.find(':');
  // No colon, or more than one, gives 0. Otherwise each side that fails to parse counts as 0 on
  // its own, so "05:07" is 307, "ab:30" is 30 and "-1:30" is -30.
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return 0;
  const int64_t h = parse_signed_part(text.substr(0, colon)).value_or(0);
  const int64_t m = parse_signed_part(text.substr(colon + 1)).value_or(0);
  return h * 60 + m;
}

PrayerTimes compute_prayer_times_at(double latitude, double longitude, double offset_hours,
                                    int64_t utc_seconds) {
  namespace table = core::settings;
  // The latitude range is narrowed to ±89.9 so that the cosine of the latitude in hour_angle never
  // reaches zero.
  const double lat = clean(latitude, table::kPrayerLatitude.default_number,
                           std::max(table::kPrayerLatitude.range.min, -kPolarLimit),
                           std::min(table::kPrayerLatitude.range.max, kPolarLimit));
  const double lon = clean(longitude, table::kPrayerLongitude.default_number,
                           table::kPrayerLongitude.range.min, table::kPrayerLongitude.range.max);
  const double offset = clean(offset_hours, table::kPrayerTimezone.default_number,
                              table::kPrayerTimezone.range.min, table::kPrayerTimezone.range.max);
  const double phi = lat * kRad;

  // The configured offset alone decides the local date and minute.
  const auto offset_seconds = static_cast<int64_t>(std::round(offset * 3600.0));
  // The offset is rounded to whole seconds. For example, UTC 0 at offset 7 gives local 25200: day
  // 0, 07:00.
  const int64_t local = utc_seconds + offset_seconds;
  const int64_t local_days = floor_div(local, 86400);
  const int64_t second_of_day = local - local_days * 86400;
  const CivilDate date = civil_from_days(local_days);

  const int64_t a = (14 - date.month) / 12;
  const int64_t yr = date.year + 4800 - a;
  const int64_t mo = date.month + 12 * a - 3;
  const int64_t jdn =
      date.day + (153 * mo + 2) / 5 + 365 * yr + yr / 4 - yr / 100 + yr / 400 - 32045;

  // jdn - 0.5 is the date's midnight UT, and (12 - offset)/24 moves that to local noon. d
  // therefore counts days from the J2000.0 epoch to that noon.
  const double d = static_cast<double>(jdn) - 0.5 + (12.0 - offset) / 24.0 - 2451545.0;
  const double g = std::fmod(357.529 + 0.98560028 * d, 360.0);
  const double q = std::fmod(280.459 + 0.98564736 * d, 360.0);
  const double l =
      std::fmod(q + 1.915 * std::sin(g * kRad) + 0.020 * std::sin(2.0 * g * kRad), 360.0);
  const double e = 23.439 - 0.00000036 * d;
  const double delta = std::asin(std::sin(e * kRad) * std::sin(l * kRad));

  const double y = std::pow(std::tan(e * kRad / 2.0), 2.0);
  const double eq = y * std::sin(2.0 * l * kRad) - 0.0334 * std::sin(g * kRad) +
                    0.0668 * y * std::sin(g * kRad) * std::cos(2.0 * l * kRad) -
                    0.5 * y * y * std::sin(4.0 * l * kRad) -
                    0.0003486125 * std::sin(2.0 * g * kRad);
  // eq is in radians: kDeg turns it into degrees, times 4 gives minutes, and dividing by 60 gives
  // hours.
  const double eqt = eq * kDeg * 4.0 / 60.0;
  // For example, at longitude 106.8456 with offset 7, lon/15 is about 7.123, so noon is about
  // 11.877 hours minus eqt.
  const double noon = 12.0 + offset - lon / 15.0 - eqt;

  // When the sun never reaches an altitude, the fallbacks are 6 hours for sunrise and sunset, that
  // plus 1.5 for dawn and night, and 3 for the afternoon.
  const double hs = hour_angle(kSinSunrise, phi, delta).value_or(6.0);
  const double hf = hour_angle(kSinDawn, phi, delta).value_or(hs + 1.5);
  const double hi = hour_angle(kSinNight, phi, delta).value_or(hs + 1.5);
  const double asr_altitude = std::atan(1.0 / (1.0 + std::tan(std::fabs(phi - delta))));
  const double ha = hour_angle(std::sin(asr_altitude), phi, delta).value_or(3.0);

  PrayerTimes t;
  t.subuh = format_time_of_day(noon - hf + kPrecautionHours);
  t.terbit = format_time_of_day(noon - hs);
  t.dzuhur = format_time_of_day(noon + kPrecautionHours);
  t.ashar = format_time_of_day(noon + ha + kPrecautionHours);
  t.maghrib = format_time_of_day(noon + hs + kPrecautionHours);
  t.isya = format_time_of_day(noon + hi + kPrecautionHours);

  const int64_t now_minutes = second_of_day / 60;
  // Sunrise is left out, so it is never the entering or the next prayer.
  const std::array<int64_t, 5> minutes = {parse_time_of_day(t.subuh), parse_time_of_day(t.dzuhur),
                                          parse_time_of_day(t.ashar), parse_time_of_day(t.maghrib),
                                          parse_time_of_day(t.isya)};
  for (size_t i = 0; i < minutes.size(); ++i) {
    if (minutes[i] == now_minutes) {
      t.current_prayer_entering = kPrayerNames[i];
      break;
    }
  }
  t.next_prayer = kPrayerNames[0];
  // For example, at 21:00 (minute 1260) with Subuh at 04:30 (minute 270), nothing is later, so the
  // answer is 270 - 1260 + 1440 = 450.
  t.minutes_to_next = minutes[0] - now_minutes + 1440;  // today's Subuh stands in for tomorrow's
  for (size_t i = 0; i < minutes.size(); ++i) {
    // Strictly later, so during a prayer's own minute that prayer is the entering one and the next
    // one follows it.
    if (minutes[i] > now_minutes) {
      t.next_prayer = kPrayerNames[i];
      t.minutes_to_next = minutes[i] - now_minutes;
      break;
    }
  }
  return t;
}

PrayerTimes compute_prayer_times(double latitude, double longitude, double offset_hours) {
  return compute_prayer_times_at(latitude, longitude, offset_hours,
                                 static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace peloryx::reminders
