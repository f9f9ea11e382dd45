/*
 * Serves get_prayer_times and detect_location. Prayer times use the call's lat and lon when both
 * are given, and otherwise the stored location settings, read under the database lock.
 * detect_location asks an IP-geolocation service over HTTP and reduces its JSON to a city,
 * coordinates and a UTC offset in hours, filling any gaps with fallbacks. Each failure reaches the
 * page as a CommandError.
 */
#include "reminders/prayer_commands.hpp"

#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "reminders/prayer_times.hpp"
#include "reminders/setting_values.hpp"

namespace peloryx::reminders {
namespace {

// Used when the service's answer has no string city or no numeric latitude or longitude.
constexpr const char* kFallbackCity = "Jakarta";
constexpr double kFallbackLatitude = -6.2088;
constexpr double kFallbackLongitude = 106.8456;

// A location setting as get_prayer_times reads it: the key, else its older
// spelling; nothing stored or a text that does not parse gives the default.
double stored_number(core::Database& db, const core::SettingSpec& spec) {
  auto text = core::read_setting(db, spec.key);
  if (!text && !spec.second_key.empty()) text = core::read_setting(db, spec.second_key);
  const auto parsed = text ? parse_setting_double(*text) : std::nullopt;
  return parsed.value_or(spec.default_number);
}

double number_or(const Json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  // A key that is missing or holds a non-number, such as the string "6.2", gives the fallback.
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

double offset_for_zone_name(const std::string& zone) {
  // Matched as a substring, so "Asia/Jayapura" gives 9, "Asia/Makassar" gives 8, and any other
  // name gives 7.
  if (zone.find("Jayapura") != std::string::npos) return 9.0;
  for (const char* central : {"Makassar", "Bali", "Ujung_Pandang"}) {
    if (zone.find(central) != std::string::npos) return 8.0;
  }
  return 7.0;
}

Json get_prayer_times_command(const core::CommandCall& call) {
  using namespace core::arg::get_prayer_times;
  const auto lat = call.args.get(kLat);
  const auto lon = call.args.get(kLon);
  namespace table = core::settings;
  // Both coordinates must be present; with only one, the stored pair is used and the tz argument
  // is ignored.
  if (lat && lon) {
    const double tz = call.args.get(kTz).value_or(table::kPrayerTimezone.default_number);
    return to_json(compute_prayer_times(*lat, *lon, tz));
  }
  double latitude = 0, longitude = 0, offset = 0;
  {
    // The lock is held only for the three reads, and the computation runs after it is released.
    auto db = call.app().db->lock();
    latitude = stored_number(*db, table::kPrayerLatitude);
    longitude = stored_number(*db, table::kPrayerLongitude);
    offset = stored_number(*db, table::kPrayerTimezone);
  }
  return to_json(compute_prayer_times(latitude, longitude, offset));
}

Json detect_location_with(const core::HttpClient& client, const std::string& base_url,
                          core::HttpClient::Due due) {
  core::HttpResponse response;
  try {
    response = client.get(base_url, {}, due);
  } catch (const core::HttpError& e) {
    // Transport failures raised by the client get the user-visible prefix. A JSON parse error
    // below passes on the parser's own message instead.
    throw CommandError(std::string("Koneksi deteksi lokasi aman gagal: ") + e.what());
  }
  // The status is not looked at: an error page that is JSON is read like
  // any answer.
  Json body;
  try {
    body = Json::parse(response.body);
  } catch (const Json::exception& e) {
    throw CommandError(e.what());
  }
  if (body.is_object()) {
    auto success = body.find("success");
    // Only an explicit false fails here; a missing or non-boolean "success" counts as success.
    if (success != body.end() && success->is_boolean() && !success->get<bool>()) {
      throw CommandError("Gagal mendeteksi lokasi dari IP");
    }
  }
  std::string city = kFallbackCity;
  if (body.is_object() && body.contains("city") && body["city"].is_string())
    city = body["city"].get<std::string>();
  const double lat = number_or(body, "latitude", kFallbackLatitude);
  const double lon = number_or(body, "longitude", kFallbackLongitude);

  double offset = 0;
  const Json* zone = body.is_object() && body.contains("timezone") ? &body["timezone"] : nullptr;
  if (zone && zone->is_object() && zone->contains("offset") && (*zone)["offset"].is_number()) {
    // The service gives the offset in seconds, so 25200 becomes 7.0 hours. Without it, the zone id
    // (else "Asia/Jakarta") is matched by name.
    offset = (*zone)["offset"].get<double>() / 3600.0;
  } else {
    std::string name = "Asia/Jakarta";
    if (zone && zone->is_object() && zone->contains("id") && (*zone)["id"].is_string()) {
      name = (*zone)["id"].get<std::string>();
    }
    offset = offset_for_zone_name(name);
  }
  Json out = Json::object();
  out["city"] = city;
  out["lat"] = lat;
  out["lon"] = lon;
  // The same offset is sent under both keys.
  out["tz"] = offset;
  out["timezone_offset"] = offset;
  return out;
}

Json detect_location_command(const core::CommandCall& call) {
  return detect_location_with(core::get_http_client(), kGeolocationServiceUrl, call.due);
}

core::Unserved detect_location_unserved() {
  return {std::chrono::milliseconds(core::kRequestTimeoutMs),
          [](const std::string& reason) -> Json {
            throw CommandError(std::string("Koneksi deteksi lokasi aman gagal: ") + reason);
          }};
}

}  // namespace peloryx::reminders
