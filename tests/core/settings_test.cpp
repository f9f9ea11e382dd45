/*
 * Checks the settings store in SQLite and the local-day helper. seed_defaults fills the settings
 * table from config/settings.json without replacing stored values, and read and load calls return
 * empty results instead of failing. setting_is_on reads booleans by each entry's rule.
 * get_today_date_at finds the local date and its first instant under a TZ set per case.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/daily.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "support/build_paths.hpp"
#include "support/temp_home.hpp"
#include "support/utc_time.hpp"
#include "util/json.hpp"

namespace peloryx::core {
namespace {

// Each test gets an in-memory database with the schema already applied, so no test sees another's
// rows.
Database fresh_db() {
  Database db = Database::open_in_memory();
  prepare_schema(db);
  return db;
}

// Reads the first column of the first result row. It suits single-value queries such as COUNT(*),
// which always return one row.
int64_t count(Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  st.step();
  return st.get_int64(0);
}

// The same JSON table that defines the settings also serves as the expected data: an array of
// entries with key, default, type and, for booleans, rule.
Json settings_table() {
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/settings.json");
  return Json::parse(in).at("settings");
}

TEST(Settings, SeedingInsertsDefaultsWithoutOverwriting) {
  Database db = fresh_db();
  write_setting(db, "glassOpacity", "75");
  seed_defaults(db);
  const Json table = settings_table();
  EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings"), static_cast<int64_t>(table.size()));
  for (const Json& entry : table) {
    const std::string key = entry.at("key");
    // The value written before seeding must survive. Every other key must hold its default.
    const std::string expected = key == "glassOpacity" ? "75" : entry.at("default");
    EXPECT_EQ(read_setting(db, key), expected) << key;
  }
}

TEST(Settings, ReadAndLoadNeverFailAndStoreAnyText) {
  Database db = fresh_db();
  EXPECT_EQ(read_setting(db, "missing"), std::nullopt);
  write_setting(db, "", "x");
  write_setting(db, "anything", "");
  const auto map = load_settings_map(db);
  EXPECT_EQ(map.at(""), "x");
  EXPECT_EQ(map.at("anything"), "");
  // After the table is dropped, reads give nullopt and loading gives an empty map instead of
  // throwing.
  db.exec("DROP TABLE settings");
  EXPECT_EQ(read_setting(db, "anything"), std::nullopt);
  EXPECT_TRUE(load_settings_map(db).empty());
}

// Linear search of settings::kAll by key. It gives nullptr when the key is not there, and the
// caller asserts on that.
const SettingSpec* spec_of(const std::string& key) {
  for (const SettingSpec* spec : settings::kAll) {
    if (spec->key == key) return spec;
  }
  return nullptr;
}

TEST(SettingsTable, AFreshDatabaseFileHoldsEveryDefaultOfTheTableInItsOrder) {
  testing::TempHome home;
  const std::string path = home.root() + "/settings.db";
  {
    Database db = Database::open(path);
    prepare_schema(db);
    seed_defaults(db);
  }
  Database db = Database::open(path);
  // rowid order is insertion order, which is how the test checks that seeding follows the JSON
  // table's order.
  auto st = db.prepare("SELECT key, value FROM settings ORDER BY rowid");
  for (const Json& entry : settings_table()) {
    ASSERT_TRUE(st.step()) << "no row for " << entry.at("key");
    EXPECT_EQ(st.get_text(0), entry.at("key").get<std::string>());
    EXPECT_EQ(st.get_text(1), entry.at("default").get<std::string>()) << entry.at("key");
  }
  EXPECT_FALSE(st.step()) << "a seeded key the table does not list";
}

TEST(SettingsTable, EachBooleanReadsByItsRule) {
  testing::TempHome home;
  Database db = Database::open(home.root() + "/settings.db");
  prepare_schema(db);
  int booleans = 0;
  for (const Json& entry : settings_table()) {
    if (entry.at("type") != "bool") continue;
    ++booleans;
    const std::string key = entry.at("key");
    const SettingSpec* spec = spec_of(key);
    ASSERT_NE(spec, nullptr) << key;
    // A missing row reads as the default. With the "unlessFalse" rule, any text except exactly
    // "false" reads as on. Otherwise only exactly "true" does, so "TRUE", "0" and "" read as off.
    const bool on_default = entry.at("default") == "true";
    const bool odd_text_on = entry.at("rule") == "unlessFalse";
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, on_default}, {"true", true},     {"false", false},
        {"TRUE", odd_text_on},      {"0", odd_text_on}, {"", odd_text_on},
    };
    for (const auto& [text, expected] : cases) {
      if (text) {
        write_setting(db, key, *text);
      } else {
        db.prepare("DELETE FROM settings WHERE key = ?1").bind(1, key).run();
      }
      EXPECT_EQ(setting_is_on(db, *spec), expected) << key << " = " << text.value_or("<missing>");
    }
  }
  EXPECT_GT(booleans, 0);
}

struct ScopedTz {
  // tzset makes the C library take up the new TZ before local times are computed.
  explicit ScopedTz(const char* tz) : env("TZ", std::string(tz)) { tzset(); }
  ~ScopedTz() { tzset(); }
  testing::ScopedEnv env;
};

using testing_support::utc;

TEST(TodayDate, FirstInstantOfTheLocalDate) {
  struct Case {
    const char* tz;
    std::time_t now;
    const char* today;
    std::time_t start;
  };
  // start_of_day is the first instant that exists on the local date. Where midnight is skipped,
  // the day starts at 01:00. In São Paulo on 2018-11-04 that is 01:00 -02, so 03:00 UTC.
  const Case cases[] = {
      // An ordinary day in Jakarta (UTC+7).
      {"Asia/Jakarta", utc(2026, 12, 13, 8, 0), "2026-12-13", utc(2026, 12, 12, 17, 0)},
      // São Paulo skipped midnight on 2018-11-04: the day began at 01:00 -02 (03:00 UTC).
      {"America/Sao_Paulo", utc(2018, 11, 4, 15, 0), "2018-11-04", utc(2018, 11, 4, 3, 0)},
      // Right after the jump.
      {"America/Sao_Paulo", utc(2018, 11, 4, 3, 0), "2018-11-04", utc(2018, 11, 4, 3, 0)},
      // Havana skips midnight in March (2019-03-10 00:00 -> 01:00).
      {"America/Havana", utc(2019, 3, 10, 12, 0), "2019-03-10", utc(2019, 3, 10, 5, 0)},
      // A day that is 25 hours long (New York fall back), midnight exists once.
      {"America/New_York", utc(2026, 11, 1, 20, 0), "2026-11-01", utc(2026, 11, 1, 4, 0)},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.tz);
    const TodayDate t = get_today_date_at(c.now);
    EXPECT_EQ(t.today, c.today) << c.tz;
    EXPECT_EQ(t.start_of_day, c.start) << c.tz << " " << c.today;
  }
}

}  // namespace
}  // namespace peloryx::core
