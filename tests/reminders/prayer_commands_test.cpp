/*
 * Tests the get_prayer_times and detect_location commands. get_prayer_times runs through
 * RemindersFixture against a real settings table. Its six clock times are compared with
 * compute_prayer_times for the place that the arguments or the stored settings should select.
 * detect_location_with is driven against an HTTPS stub whose routes return chosen bodies, statuses
 * and delays, and its failures are read from the CommandError text. The last tests bind a lookup
 * that never answers, to show other commands stay free, and check which names install binds on a
 * table with no state.
 */
#include "reminders/prayer_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "support/settings_json.hpp"
#include "reminders/prayer_times.hpp"
#include "support/fake_fetch.hpp"
#include "support/https_stub.hpp"
#include "util/numbers.hpp"

namespace peloryx::reminders {
namespace {

// The six clock times only: the minute may turn between two computations.
Json times_of(const Json& p) {
  Json out = Json::object();
  for (const char* key : {"subuh", "terbit", "dzuhur", "ashar", "maghrib", "isya"})
    out[key] = p.at(key);
  return out;
}
Json expected(double lat, double lon, double tz) {
  return times_of(to_json(compute_prayer_times(lat, lon, tz)));
}

using testing_support::settings_json_entry;
double default_of(const std::string& key) {
  // Defaults are stored as text. value() throws if one does not parse, which fails the test.
  return util::parse_double(settings_json_entry(key).at("default").get<std::string>()).value();
}

TEST(PrayerCommand, UsesTheArgumentsOrElseTheStoredPlace) {
  test::RemindersFixture fx;
  fx.exec("DELETE FROM settings");
  // A stored timezone of 9 differs from the default, so each case shows whether the setting was
  // read.
  fx.set("prayerTimezone", "9");
  const double lat0 = default_of("prayerLatitude");
  const double lon0 = default_of("prayerLongitude");
  const double tz0 = default_of("prayerTimezone");
  const std::string second_lat = settings_json_entry("prayerLatitude").at("secondKey");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;
    Json args;
    double lat, lon, tz;
  };
  // Arguments count only when both lat and lon are present. In that case a missing tz takes the
  // default even though 9 is stored. A lone lat is dropped together with its tz of 3, leaving the
  // stored 9.
  const Case cases[] = {
      {"arguments without tz take the default, not the setting",
       {},
       {{"lat", -6.2}, {"lon", 106.8}},
       -6.2,
       106.8,
       tz0},
      {"integer arguments", {}, {{"lat", -6}, {"lon", 107}, {"tz", 8}}, -6, 107, 8},
      {"a lone latitude is ignored", {}, {{"lat", -6.2}, {"tz", 3}}, lat0, lon0, 9},
      {"snake_case second", {{second_lat, "3.5"}}, Json::object(), 3.5, lon0, 9},
      {"camelCase first",
       {{"prayerLatitude", "-2"}, {second_lat, "3.5"}},
       Json::object(),
       -2,
       lon0,
       9},
      {"unparsable",
       {{"prayerLatitude", "abc"}, {"prayerLongitude", " 110"}},
       Json::object(),
       lat0,
       lon0,
       9},
      {"ignores city", {}, {{"lat", 1}, {"lon", 100}, {"city", "Padang"}}, 1, 100, tz0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything but the timezone is cleared, so each case starts with only the rows it lists.
    fx.exec("DELETE FROM settings WHERE key != 'prayerTimezone'");
    for (const auto& [k, v] : c.stored) fx.set(k, v);
    const Json answer = fx.ok("get_prayer_times", c.args);
    EXPECT_EQ(times_of(answer), expected(c.lat, c.lon, c.tz));
    EXPECT_TRUE(answer["minutesToNext"].is_number_integer());
  }
  // Each location key's older spelling is read, by the table's second key.
  for (const char* key : {"prayerLatitude", "prayerLongitude", "prayerTimezone"}) {
    SCOPED_TRACE(key);
    fx.exec("DELETE FROM settings");
    fx.set(settings_json_entry(key).at("secondKey"), "5");
    const double lat = std::string(key) == "prayerLatitude" ? 5 : lat0;
    const double lon = std::string(key) == "prayerLongitude" ? 5 : lon0;
    const double tz = std::string(key) == "prayerTimezone" ? 5 : tz0;
    EXPECT_EQ(times_of(fx.ok("get_prayer_times")), expected(lat, lon, tz));
  }
  // A latitude sent as a string is rejected, not parsed.
  EXPECT_FALSE(fx.call("get_prayer_times", {{"lat", "1"}, {"lon", 2}}).ok);
  // With the table gone the settings cannot be read, and the command still answers from the
  // defaults.
  fx.exec("DROP TABLE settings");
  EXPECT_EQ(times_of(fx.ok("get_prayer_times")), expected(lat0, lon0, tz0))
      << "defaults when nothing is readable";
}

class DetectLocation : public ::testing::Test {
 protected:
  testing::HttpsStub stub;
  // The client trusts the stub's own authority. Its 2000 and 64 KiB limits are the ones /slow and
  // /big cross in ReportsEachFailure.
  core::HttpClient client{{2000, 64 * 1024, stub.ca_file(), core::peloryx_user_agent()}};

  // Routes are registered per path, so each case uses a path of its own.
  Json detect(const std::string& path, const std::string& body, int status = 200) {
    stub.route(path, status, body);
    return detect_location_with(client, stub.url(path));
  }
  // Returns the CommandError text, or "no error" when the lookup succeeds.
  std::string error_of(const std::string& path, const std::string& body, double delay = 0) {
    stub.route(path, 200, body, delay);
    try {
      detect_location_with(client, stub.url(path));
    } catch (const CommandError& e) {
      return e.what();
    }
    return "no error";
  }
};

TEST_F(DetectLocation, ReadsTheServicesAnswer) {
  const Json full =
      detect("/full", R"({"success":true,"city":"Makassar","latitude":-5.14,"longitude":119.42,)"
                      R"("timezone":{"id":"Asia/Jakarta","offset":28800}})");
  // An offset of 28800 seconds is 8 hours and appears as both tz and timezone_offset. The
  // service's success flag and zone id are not passed through.
  EXPECT_EQ(full.dump(),
            R"({"city":"Makassar","lat":-5.14,"lon":119.42,"tz":8.0,"timezone_offset":8.0})");
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/full");
  EXPECT_EQ(
      requests[0]["headers"]["User-Agent"].get<std::string>().rfind("Peloryx-Desktop/0.1.0 (", 0),
      0u);

  struct Case {
    const char* body;
    const char* city;
    double lat, lon, tz;
  };
  // Missing values, wrongly typed fields and non-object bodies fall back to Jakarta at 7. A zone
  // id alone sets tz (Jayapura 9, Makassar and Ujung_Pandang 8) when no usable offset is given. A
  // string offset is ignored, and a numeric -12600 s becomes -3.5.
  const Case cases[] = {
      {R"({"success":true})", "Jakarta", -6.2088, 106.8456, 7},
      {R"({"timezone":{"id":"Asia/Jayapura"},"latitude":-2,"longitude":140})", "Jakarta", -2, 140,
       9},
      {R"({"timezone":{"id":"Asia/Makassar"}})", "Jakarta", -6.2088, 106.8456, 8},
      {R"({"timezone":{"id":"Asia/Ujung_Pandang"}})", "Jakarta", -6.2088, 106.8456, 8},
      {R"({"timezone":{"id":"Asia/Pontianak"}})", "Jakarta", -6.2088, 106.8456, 7},
      {R"({"timezone":{"id":"Europe/Berlin","offset":"3600"}})", "Jakarta", -6.2088, 106.8456, 7},
      {R"({"latitude":"1.5","city":5,"success":"no"})", "Jakarta", -6.2088, 106.8456, 7},
      {R"({"timezone":{"offset":-12600},"city":"St. John's"})", "St. John's", -6.2088, 106.8456,
       -3.5},
      {R"([1,2,3])", "Jakarta", -6.2088, 106.8456, 7},
      {R"(42)", "Jakarta", -6.2088, 106.8456, 7},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const Json r = detect("/case" + std::to_string(n++), c.body);
    EXPECT_EQ(r["city"], c.city);
    EXPECT_DOUBLE_EQ(r["lat"].get<double>(), c.lat);
    EXPECT_DOUBLE_EQ(r["lon"].get<double>(), c.lon);
    EXPECT_DOUBLE_EQ(r["tz"].get<double>(), c.tz);
    EXPECT_EQ(r["tz"], r["timezone_offset"]);
  }
  // An error status with a JSON body is read like any answer.
  EXPECT_EQ(detect("/error-status", R"({"city":"Bandung"})", 503)["city"], "Bandung");
}

TEST_F(DetectLocation, ReportsEachFailure) {
  // An explicit success of false gives this fixed message, not the service's own.
  EXPECT_EQ(error_of("/refused", R"({"success":false,"message":"reserved range"})"),
            "Gagal mendeteksi lokasi dari IP");
  const std::string not_json = error_of("/html", "<html>rate limited</html>");
  EXPECT_NE(not_json.find("parse"), std::string::npos) << not_json;
  EXPECT_EQ(not_json.find("Koneksi"), std::string::npos) << "a decoding error has no prefix";

  // A 3-second delay passes the client's 2000 limit and is reported as a connection failure.
  const std::string slow = error_of("/slow", R"({"city":"Late"})", 3.0);
  EXPECT_EQ(slow.rfind("Koneksi deteksi lokasi aman gagal: ", 0), 0u) << slow;

  // A body just over 100 KiB exceeds the 64 KiB cap.
  stub.route("/big", 200, "{\"city\":\"" + std::string(100 * 1024, 'x') + "\"}");
  try {
    detect_location_with(client, stub.url("/big"));
    ADD_FAILURE() << "an answer over the size cap must fail";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Koneksi deteksi lokasi aman gagal: ", 0), 0u);
  }
  // The certificate is always checked: a client without the test authority
  // refuses the stub.
  const core::HttpClient strict({2000, 64 * 1024, "", ""});
  stub.route("/ok", 200, "{}");
  EXPECT_THROW(detect_location_with(strict, stub.url("/ok")), CommandError);
}

// Lookups whose fetch hangs hold none of the other commands' workers, and
// each ends with the timeout text at the client's limit.
TEST(DetectLocationCommand, HungLookupsLeaveTheOtherCommandsFree) {
  test::RemindersFixture fx;
  // The stalled fetch never answers, so each lookup ends only at the client's 2000 limit.
  const core::HttpClient hung({2000, 64 * 1024, "", ""},
                              testing::write_fake_fetch(fx.home.root(), testing::kStalledFetch));
  fx.table.bind("detect_location", [&hung](const core::CommandCall&) {
    return detect_location_with(hung, "https://127.0.0.1:1/");
  });
  constexpr int kLookups = 4;
  std::atomic<int> lookups_answered{0};
  std::vector<std::promise<core::CommandResult>> answers(kLookups);
  // handle_invoke queues the call and answers through the callback, so all four lookups are in
  // flight before get_todos runs.
  for (auto& answer : answers) {
    ASSERT_TRUE(fx.table.handle_invoke("detect_location", Json::object(),
                                       [&answer, &lookups_answered](core::CommandResult r) {
                                         ++lookups_answered;
                                         answer.set_value(std::move(r));
                                       }));
  }
  // get_todos runs synchronously while the four lookups are still waiting.
  EXPECT_TRUE(fx.call("get_todos").ok);
  EXPECT_EQ(lookups_answered.load(), 0) << "get_todos waited for the hung lookups";
  for (auto& answer : answers) {
    const core::CommandResult r = answer.get_future().get();
    EXPECT_EQ(r.error, "Koneksi deteksi lokasi aman gagal: waktu permintaan habis");
  }
}

TEST(DetectLocationCommand, IsBoundAndNeedsNoState) {
  // A null state shows that install and binding need no database.
  core::CommandTable table(nullptr, 1, 1);
  core::Services services;
  core::Registry registry{table, services};
  install(registry);
  for (const auto& spec : core::command_specs()) {
    const std::string name = spec.name;
    const bool ours = name.find("todo") != std::string::npos ||
                      name.find("water") != std::string::npos || name == "get_prayer_times" ||
                      name == "detect_location" || name == "play_sound" || name == "stop_sound";
    EXPECT_EQ(table.is_bound(name), ours) << name;
  }
  ASSERT_EQ(services.stops.size(), 1u) << "the sound's stop";
  EXPECT_TRUE(services.stops[0].again_after_loop);
  EXPECT_EQ(services.background_tasks.size(), 1u);
  EXPECT_EQ(std::string(kGeolocationServiceUrl).rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace peloryx::reminders
