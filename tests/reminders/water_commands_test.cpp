/*
 * Tests the water commands in a fixed Jakarta zone. Rows are inserted straight into water_log at
 * chosen local times to check the daily total, the hourly bars, reset and what happens to values
 * that do not fit 32 bits. A separate table test checks start_of_local_day across DST changes in
 * several zones.
 */
#include "reminders/water_commands.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace peloryx::reminders {
namespace {

// Unix seconds of a local wall-clock time `days` from today.
int64_t local_time(int days, int hour, int minute, int second = 0) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // mktime normalizes an out-of-range day, so -1 on the 1st goes to the last day of the previous
  // month.
  tm.tm_mday += days;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether DST applies at that wall-clock time.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

class Water : public ::testing::Test {
 protected:
  // Declared before the fixture, so the zone is already set when the fixture is built and
  // destroyed after it.
  test::ScopedTimeZone zone{"Asia/Jakarta"};
  test::RemindersFixture fx;

  // Writes the row directly, skipping add_water's range check, so amounts outside the range can be
  // stored.
  void log(int64_t amount, int64_t at) {
    fx.exec("INSERT INTO water_log (amount_ml, logged_at) VALUES (" + std::to_string(amount) +
            ", " + std::to_string(at) + ")");
  }
  std::vector<uint32_t> bars() {
    return fx.ok("get_water_stats")["hourly_bars"].get<std::vector<uint32_t>>();
  }
};

TEST_F(Water, AddPicksTheAmountAndChecksItsRange) {
  struct Case {
    Json args;
    uint32_t logged;  // 0: refused
  };
  // Without an amount, 250 is logged; "amount" wins over "amountMl" unless it is null. The range
  // 10..5000 includes both ends.
  const Case cases[] = {
      {Json::object(), 250},
      {{{"amount", 300}, {"amountMl", 500}}, 300},
      {{{"amountMl", 500}}, 500},
      {{{"amount", nullptr}, {"amountMl", 400}}, 400},
      {{{"amount", 10}}, 10},
      {{{"amount", 5000}}, 5000},
      {{{"amount", 9}}, 0},
      {{{"amount", 5001}}, 0},
      {{{"amountMl", 4294967295LL}}, 0},
  };
  uint32_t total = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto r = fx.call("add_water", c.args);
    // A logged of 0 marks a case that must be refused.
    if (c.logged == 0) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, "Jumlah air tidak valid (harus antara 10 ml dan 5000 ml)");
    } else {
      ASSERT_TRUE(r.ok) << r.error;
      total += c.logged;
      EXPECT_EQ(r.value["today_ml"], total);
    }
    // A refused add must leave the day's total unchanged.
    EXPECT_EQ(fx.ok("get_water"), total);
  }
  // A negative, fractional or string amount is refused whatever its value.
  for (const Json& bad : {Json{{"amount", -5}}, Json{{"amount", 2.5}}, Json{{"amountMl", "250"}}}) {
    EXPECT_FALSE(fx.call("add_water", bad).ok) << bad.dump();
  }
}

TEST_F(Water, BarsFollowTheLocalHour) {
  // With nothing logged there are still 15 bars, all zero.
  EXPECT_EQ(fx.ok("get_water_stats").dump(),
            R"({"today_ml":0,"hourly_bars":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
  log(1, local_time(0, 6, 30));
  log(2, local_time(0, 8, 0));
  log(4, local_time(0, 12, 59));
  log(8, local_time(0, 22, 59));
  log(16, local_time(0, 23, 30));
  log(32, local_time(0, 0, 0, 0));      // today's first second counts
  log(64, local_time(-1, 23, 59, 59));  // yesterday's last does not
  const Json stats = fx.ok("get_water_stats");
  EXPECT_EQ(stats["today_ml"], 63);
  // The data fit hour minus 8 clamped to 0..14: 0:00, 6:30 and 8:00 add to 1 + 2 + 32 = 35 in bar
  // 0; 12:59 goes to bar 4; 22:59 and 23:30 add to 8 + 16 = 24 in bar 14. The total of 63 leaves
  // out yesterday's 64.
  EXPECT_EQ(bars(), (std::vector<uint32_t>{35, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24}));
  EXPECT_EQ(fx.ok("get_water"), 63);
}

TEST_F(Water, ResetForgetsOnlyToday) {
  log(100, local_time(0, 9, 0));
  log(200, local_time(-1, 9, 0));
  // Reset answers the stats of an empty day.
  EXPECT_EQ(fx.ok("reset_water").dump(),
            R"({"today_ml":0,"hourly_bars":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
  EXPECT_EQ(fx.ok("get_water"), 0);
  // Checks the table directly: only yesterday's 200 ml row is left.
  auto db = fx.state->db->lock();
  auto st = db->prepare("SELECT COUNT(*), SUM(amount_ml) FROM water_log");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 1);
  EXPECT_EQ(st.get_int64(1), 200);
}

TEST_F(Water, OutOfRangeRowsAreSkippedOrZeroed) {
  log(-50, local_time(0, 9, 0));
  // 5000000000 does not fit 32 bits; -50 is below zero.
  log(5000000000LL, local_time(0, 10, 0));
  log(300, local_time(0, 11, 0));
  const Json stats = fx.ok("get_water_stats");
  EXPECT_EQ(stats["today_ml"], 300) << "rows that do not fit are skipped";
  // The SQL sum does not fit 32 bits: the total reads 0.
  EXPECT_EQ(fx.ok("get_water"), 0);
  fx.exec("DELETE FROM water_log");
  log(4294967295LL, local_time(0, 9, 0));
  log(2, local_time(0, 10, 0));
  // 4294967295 fits 32 bits, so the row is counted; adding 2 wraps to 1.
  EXPECT_EQ(fx.ok("get_water_stats")["today_ml"], 1) << "the 32-bit sums wrap";
}

TEST(WaterDay, StartsAtTheFirstInstantOfTheLocalDateAcrossDst) {
  struct Case {
    const char* zone;
    const char* now_utc;    // an instant on the day
    const char* start_utc;  // the day's first instant
  };
  // Havana skipped midnight on 2019-03-10 (23:59:59 was followed by 01:00)
  // and had it twice on 2019-11-03 (00:59:59 CDT went back to 00:00 CST).
  const Case cases[] = {
      {"America/Havana", "2019-03-10T18:00:00", "2019-03-10T05:00:00"},
      {"America/Havana", "2019-11-03T18:00:00", "2019-11-03T04:00:00"},
      {"America/Sao_Paulo", "2018-11-04T15:00:00", "2018-11-04T03:00:00"},
      {"Europe/Berlin", "2025-03-30T12:00:00", "2025-03-29T23:00:00"},
      {"Asia/Jakarta", "2025-06-21T16:59:59", "2025-06-20T17:00:00"},
      {"Asia/Jakarta", "2025-06-21T17:00:00", "2025-06-21T17:00:00"},
  };
  // timegm reads the text as UTC, so each case's instants do not depend on the zone set below.
  auto parse = [](const char* text) {
    std::tm tm{};
    strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
    return timegm(&tm);
  };
  for (const Case& c : cases) {
    test::ScopedTimeZone zone(c.zone);
    // Jakarta has no DST at UTC+7: 16:59:59 UTC is 23:59:59 local on the 21st, so its day began at
    // 17:00 UTC the day before; one second later a new day starts. Berlin's day of the March clock
    // change starts at 23:00 UTC the day before.
    EXPECT_EQ(start_of_local_day(parse(c.now_utc)), parse(c.start_utc))
        << c.zone << " " << c.now_utc;
  }
}

}  // namespace
}  // namespace peloryx::reminders
