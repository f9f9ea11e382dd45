#include "reminders/scheduler.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "fixture.hpp"
#include "reminders/prayer_times.hpp"
#include "shell/page_event_queue.hpp"
#include "support/wait.hpp"

namespace peloryx::reminders {
namespace {

using namespace std::chrono_literals;

// Unix seconds of a wall-clock time in the zone of the test (WIB, UTC+7,
// no daylight saving), so the prayer offset 7 and the system clock agree.
std::time_t wib(int day, int hour, int minute, int second = 0) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 5;  // June
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC. Taking off seven hours gives the instant of that wall time at
  // UTC+7.
  return timegm(&tm) - 7 * 3600;
}

// On 2025-06-21 in Jakarta: Subuh 04:40, Dzuhur 11:57, Ashar 15:18,
// Maghrib 17:49, Isya 19:04.
class Scheduler : public ::testing::Test {
 protected:
  test::ScopedTimeZone zone{"Asia/Jakarta"};
  test::RemindersFixture fx;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::time_t now = wib(21, 6, 0);
  std::vector<std::pair<SoundKind, unsigned>> plays;
  // The player's default answer: played, with a player named.
  PlaySoundResult play_result{true, "paplay"};
  bool play_throws = false;

  Scheduler() {
    // The sink is installed before any scheduler exists, so every event lands in it; the
    // destructor removes it.
    core::set_event_sink(sink);
    fx.exec("DELETE FROM settings");
    fx.set("prayerLatitude", "-6.2088");
    fx.set("prayerLongitude", "106.8456");
    fx.set("prayerTimezone", "7");
  }
  ~Scheduler() override { core::set_event_sink(nullptr); }

  ReminderScheduler make() {
    SchedulerOptions options;
    // The scheduler reads time through this lambda, so changing `now` between cycles moves its
    // clock.
    options.clock = [this] { return now; };
    options.play = [this](SoundKind kind, unsigned volume) {
      plays.emplace_back(kind, volume);
      // The call is recorded before the throw, so a failed play still shows in plays.
      if (play_throws) throw std::runtime_error("no player");
      return play_result;
    };
    return ReminderScheduler(fx.state->db, options);
  }

  // Runs a cycle every 30 s from the current time to `until` inclusive.
  void run_until(ReminderScheduler& s, std::time_t until) {
    // From 15:00:00 to 15:30:00 this runs 61 cycles, and `now` ends on the last time that ran.
    for (; now <= until; now += 30) s.run_cycle();
    now -= 30;
  }

  std::vector<Json> alerts() const {
    std::vector<Json> out;
    for (const Json& e : sink->of("pelora-event")) {
      // Every pelora-event seen must be an alert; only the payloads are returned.
      EXPECT_EQ(e["type"], "alert");
      out.push_back(e["payload"]);
    }
    return out;
  }
  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const Json& a : alerts()) out.push_back(a["title"]);
    return out;
  }
};

TEST_F(Scheduler, RaisesEachPrayerAlertOnceBeforeAndAtTheTime) {
  now = wib(21, 15, 0);
  ReminderScheduler s = make();
  fx.set("waterReminderEnabled", "false");
  run_until(s, wib(21, 15, 30));
  // With the default 10 reminder minutes and Ashar at 15:18, the reminder comes at 15:08 and the
  // alert at 15:18. Each comes once, although two cycles fall in every minute.
  EXPECT_EQ(titles(), (std::vector<std::string>{"10 Menit Menuju Ashar", "Waktu Salat Ashar"}));
  const auto a = alerts();
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(
      a[0].dump(),
      "{\"icon\":\"\U0001F54C\",\"title\":\"10 Menit Menuju Ashar\",\"message\":\"Bersiap untuk "
      "menunaikan salat Ashar\",\"sound\":\"azan_reminder\",\"soundHandled\":true}");
  EXPECT_EQ(a[1]["message"], "Telah masuk waktu salat Ashar");
  EXPECT_EQ(a[1]["sound"], "azan");
  ASSERT_EQ(plays.size(), 2u);
  // 80 is the volume used when no audio settings are stored.
  EXPECT_EQ(plays[0], std::make_pair(SoundKind::AzanReminder, 80u));
  EXPECT_EQ(plays[1], std::make_pair(SoundKind::Azan, 80u));
  // Prayer times go out every cycle.
  EXPECT_EQ(sink->of("pelora-prayer-update").size(), 61u);
  EXPECT_EQ(sink->of("pelora-prayer-update").back()["ashar"], "15:18");
}

TEST_F(Scheduler, ALateCycleAnnouncesNineMinutes) {
  now = wib(21, 15, 9, 10);  // the 15:08 cycle was missed
  ReminderScheduler s = make();
  // At 15:09:10, nine minutes remain before Ashar at 15:18, so the title gives the time left, not
  // the configured 10.
  s.run_cycle();
  EXPECT_EQ(titles(), (std::vector<std::string>{"9 Menit Menuju Ashar"}));
}

TEST_F(Scheduler, OverlappingWindowsStillAlertOnceEach) {
  // Maghrib 17:49 and Isya 19:04 are 75 minutes apart: the "before Isya"
  // window covers the minute Maghrib begins.
  fx.set("prayerReminderMins", "75");
  fx.set("waterReminderEnabled", "false");
  now = wib(21, 17, 48);
  ReminderScheduler s = make();
  run_until(s, wib(21, 17, 51));
  // 19:04 minus 75 minutes is 17:49. The Isya reminder comes first in that cycle, then the Maghrib
  // alert.
  EXPECT_EQ(titles(), (std::vector<std::string>{"75 Menit Menuju Isya", "Waktu Salat Maghrib"}));
}

TEST_F(Scheduler, ReminderMinutesAreClampedOrTurnedOff) {
  struct Case {
    const char* text;
    std::time_t start, end;
    std::vector<std::string> titles;
  };
  // Zero and negative values turn reminders off, unparsable text takes the default 10, and 500 is
  // cut to 120. At 120 the reminder is due at 13:18, inside the 13:00 to 13:30 run.
  const Case cases[] = {
      {"0", wib(21, 15, 0), wib(21, 15, 17), {}},
      {"-5", wib(21, 15, 0), wib(21, 15, 17), {}},
      {"abc", wib(21, 15, 0), wib(21, 15, 17), {"10 Menit Menuju Ashar"}},
      {"500", wib(21, 13, 0), wib(21, 13, 30), {"120 Menit Menuju Ashar"}},
  };
  fx.set("waterReminderEnabled", "false");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case builds a fresh scheduler, and the sink is cleared so only that case's alerts are
    // compared.
    sink->clear();
    fx.set("prayerReminderMins", c.text);
    now = c.start;
    ReminderScheduler s = make();
    run_until(s, c.end);
    EXPECT_EQ(titles(), c.titles);
  }
}

TEST_F(Scheduler, WaterRemindersKeepTheirWindowAndInterval) {
  fx.set("prayerReminderMins", "0");
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::time_t start;
    std::vector<std::time_t> cycles;
    std::vector<bool> raised;
  };
  // With the default interval of 60, water falls due one interval after the scheduler starts, and
  // only from 08:00 to 21:59. A start before 08:00 waits for 08:00 instead of counting from the
  // start. The interval is kept between 1 and 720 minutes, unparsable text means 60, and only the
  // exact text "true" enables the reminder.
  const Case cases[] = {
      {"first one interval after start",
       {},
       wib(21, 9, 0),
       {wib(21, 9, 59, 30), wib(21, 10, 0), wib(21, 10, 30)},
       {false, true, false}},
      {"waits for 08:00",
       {},
       wib(21, 6, 30),
       {wib(21, 7, 59, 30), wib(21, 8, 0), wib(21, 8, 0, 30)},
       {false, true, false}},
      {"21:59 still counts", {}, wib(21, 20, 59), {wib(21, 21, 59)}, {true}},
      {"22:00 waits for the morning",
       {},
       wib(21, 21, 0),
       {wib(21, 22, 0), wib(21, 23, 59), wib(22, 8, 0)},
       {false, false, true}},
      {"interval 0 acts as 1",
       {{"waterIntervalMinutes", "0"}},
       wib(21, 9, 0),
       {wib(21, 9, 0, 30), wib(21, 9, 1), wib(21, 9, 1, 30), wib(21, 9, 2)},
       {false, true, false, true}},
      {"interval 1000 acts as 720",
       {{"waterIntervalMinutes", "1000"}},
       wib(21, 8, 0),
       {wib(21, 19, 59), wib(21, 20, 0)},
       {false, true}},
      {"interval sixty acts as 60",
       {{"waterIntervalMinutes", "sixty"}},
       wib(21, 9, 0),
       {wib(21, 9, 59), wib(21, 10, 0)},
       {false, true}},
      {"disabled", {{"waterReminderEnabled", "false"}}, wib(21, 9, 0), {wib(21, 10, 0)}, {false}},
      {"only exactly true enables",
       {{"waterReminderEnabled", "TRUE"}},
       wib(21, 9, 0),
       {wib(21, 10, 0)},
       {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the water keys are reset. prayerReminderMins stays at 0, and no cycle time is a
    // prayer's minute.
    fx.exec("DELETE FROM settings WHERE key LIKE 'water%'");
    for (const auto& [k, v] : c.settings) fx.set(k, v);
    now = c.start;
    ReminderScheduler s = make();
    // The sink is cleared before each cycle, so the count covers that cycle's alerts alone.
    for (size_t i = 0; i < c.cycles.size(); ++i) {
      sink->clear();
      now = c.cycles[i];
      s.run_cycle();
      EXPECT_EQ(alerts().size(), c.raised[i] ? 1u : 0u) << "cycle " << i;
    }
  }
}

TEST_F(Scheduler, AWaterReminderDueWithAPlayingPrayerSoundWaitsACycle) {
  // Water falls due at 15:18:00, the cycle in which Ashar begins.
  fx.set("prayerReminderMins", "0");
  struct Case {
    const char* name;
    bool played;
    std::vector<std::vector<std::string>> titles;  // per cycle
  };
  const Case cases[] = {
      {"the azan played", true, {{"Waktu Salat Ashar"}, {"Waktunya Minum Air"}}},
      {"the page plays both", false, {{"Waktu Salat Ashar", "Waktunya Minum Air"}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // When the azan reports that it did not play, both alerts go out in the 15:18:00 cycle. When
    // it played, the water alert moves to 15:18:30.
    play_result = {c.played, c.played ? "paplay" : ""};
    plays.clear();
    now = wib(21, 14, 18);
    ReminderScheduler s = make();
    for (size_t i = 0; i < c.titles.size(); ++i) {
      sink->clear();
      // Cycle i runs at 15:18:00 plus 30 s per step.
      now = wib(21, 15, 18, static_cast<int>(i) * 30);
      s.run_cycle();
      EXPECT_EQ(titles(), c.titles[i]) << "cycle " << i;
    }
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays.front().first, SoundKind::Azan);
    if (c.played) {
      EXPECT_EQ(plays.back().first, SoundKind::WaterReminder) << "played a cycle later";
    }
  }
}

TEST_F(Scheduler, WaterMessageShowsTheGoal) {
  // A goal that is zero, negative, not finite, empty or led by a space shows the 2.0 default.
  // Valid goals show one decimal.
  const std::pair<const char*, const char*> goals[] = {
      {"0", "2.0"},    {"-1", "2.0"},  {"inf", "2.0"}, {"", "2.0"},    {"nan", "2.0"},
      {" 1.5", "2.0"}, {"1.5", "1.5"}, {"3", "3.0"},   {"2.25", "2.2"}};
  for (const auto& [text, shown] : goals) {
    EXPECT_EQ(water_reminder_message(
                  parse_reminder_settings({{"waterGoalLiters", text}}).water_goal_liters),
              std::string("Jaga hidrasi tubuh Anda (Target: ") + shown + " L)")
        << text;
  }
  fx.set("prayerReminderMins", "0");
  // The scheduler starts at 09:00, so with default settings water falls due at 10:00.
  now = wib(21, 9, 0);
  ReminderScheduler s = make();
  now = wib(21, 10, 0);
  s.run_cycle();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0].dump(),
            "{\"icon\":\"\U0001F4A7\",\"title\":\"Waktunya Minum Air\",\"message\":\"Jaga hidrasi "
            "tubuh Anda (Target: 2.0 L)\",\"sound\":\"water_reminder\",\"soundHandled\":true}");
}

TEST_F(Scheduler, SoundHandledOnlyWhenTheSoundReallyPlayed) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    PlaySoundResult result;
    bool throws;
    bool plays;
    bool handled;
  };
  // soundHandled is true only when the player ran, reported success and did not throw. Muting,
  // volume 0 or switching the azan off skip the player entirely. The effects switch does not
  // affect the azan.
  const Case cases[] = {
      {"played", {}, {true, "paplay"}, false, true, true},
      {"overtaken", {}, {false, "cancelled"}, false, true, false},
      {"no player", {}, {true, "x"}, true, true, false},
      {"muted", {{"audioMuted", "true"}}, {true, "paplay"}, false, false, false},
      {"volume 0", {{"audioVolume", "0"}}, {true, "paplay"}, false, false, false},
      {"azan switched off", {{"azanSoundEnabled", "false"}}, {true, "paplay"}, false, false, false},
      {"effects off do not matter",
       {{"soundEffectsEnabled", "false"}},
       {true, "paplay"},
       false,
       true,
       true},
  };
  fx.set("waterReminderEnabled", "false");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AND binds tighter than OR. The statement clears every audio key and every Enabled key except
    // waterReminderEnabled, so each case starts from only its own settings.
    fx.exec(
        "DELETE FROM settings WHERE key LIKE 'audio%' OR key LIKE '%Enabled' AND key != "
        "'waterReminderEnabled'");
    for (const auto& [k, v] : c.settings) fx.set(k, v);
    sink->clear();
    plays.clear();
    play_result = c.result;
    play_throws = c.throws;
    // 11:57 is Dzuhur's minute, so one cycle raises exactly its alert.
    now = wib(21, 11, 57);
    ReminderScheduler s = make();
    s.run_cycle();
    const auto a = alerts();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["title"], "Waktu Salat Dzuhur");
    EXPECT_EQ(a[0]["sound"], "azan") << "the sound is named either way";
    EXPECT_EQ(a[0]["soundHandled"], c.handled);
    EXPECT_EQ(plays.size(), c.plays ? 1u : 0u);
  }
}

TEST_F(Scheduler, ClearsFinishedTodosOncePerDay) {
  fx.set("waterReminderEnabled", "false");
  // Finished at 22:00 on the 20th, the day before the first cycle.
  const auto done_yesterday = std::to_string(wib(20, 22, 0));
  fx.exec("DELETE FROM todos");
  fx.exec("INSERT INTO todos (title, done_at, created_at) VALUES ('a', " + done_yesterday +
          ", 1), ('b', NULL, 1)");
  now = wib(21, 6, 0);
  ReminderScheduler s = make();
  s.run_cycle();
  s.run_cycle();
  EXPECT_EQ(sink->of("pelora-todo-update"), std::vector<Json>{nullptr});
  EXPECT_EQ(fx.ok("get_todos").size(), 1u);

  // Something finished today stays until the next day's first cycle.
  fx.exec("UPDATE todos SET done_at = " + std::to_string(wib(21, 7, 0)));
  now = wib(21, 23, 59, 50);
  s.run_cycle();
  EXPECT_EQ(sink->of("pelora-todo-update").size(), 1u);
  now = wib(22, 0, 0, 20);
  // The first cycle after midnight clears it and sends an update; the second cycle that day does
  // not.
  s.run_cycle();
  s.run_cycle();
  EXPECT_EQ(sink->of("pelora-todo-update").size(), 2u);
  EXPECT_EQ(fx.ok("get_todos").size(), 0u);
}

TEST_F(Scheduler, EmptySettingsActLikeTheDefaults) {
  fx.exec("DELETE FROM settings");
  now = wib(21, 9, 0);
  ReminderScheduler s = make();
  s.run_cycle();
  namespace table = core::settings;
  // parse_reminder_settings with no entries must give each default from the settings table.
  const ReminderSettings d = parse_reminder_settings({});
  EXPECT_EQ(d.latitude, table::kPrayerLatitude.default_number);
  EXPECT_EQ(d.longitude, table::kPrayerLongitude.default_number);
  EXPECT_EQ(d.timezone, table::kPrayerTimezone.default_number);
  EXPECT_EQ(d.water_enabled, table::kWaterReminderEnabled.default_on());
  EXPECT_EQ(d.water_interval_minutes, table::kWaterIntervalMinutes.default_number);
  EXPECT_EQ(d.prayer_reminder_minutes, table::kPrayerReminderMins.default_number);
  // The first cycle's published times equal those computed from the defaults at the same instant.
  EXPECT_EQ(sink->of("pelora-prayer-update").at(0),
            to_json(compute_prayer_times_at(d.latitude, d.longitude, d.timezone, now)));
}

// The page's end of the events, as both shells keep them: what it was
// delivered, in order.
class PageRecorder : public shell::PageEventQueue {
 public:
  std::vector<Json> of(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& [name, payload] : m_delivered) {
      // Payloads are kept as JSON text and parsed only when read.
      if (name == event) out.push_back(Json::parse(payload));
    }
    return out;
  }

 protected:
  // Each job runs at once, so a delivery is recorded before the call returns.
  void schedule(std::function<void()> job) override { job(); }
  void deliver(const std::string& name, const std::string& payload_json) override {
    m_delivered.emplace_back(name, payload_json);
  }

 private:
  std::vector<std::pair<std::string, std::string>> m_delivered;
};

TEST_F(Scheduler, UnchangedPrayerTimesReachThePageEveryCycle) {
  auto page = std::make_shared<PageRecorder>();
  core::set_event_sink(page);
  page->replay();  // the page's listeners are attached
  fx.set("waterReminderEnabled", "false");
  now = wib(21, 9, 0);
  ReminderScheduler s = make();
  s.run_cycle();
  now += 30;  // the same minute: the same times
  s.run_cycle();
  now += 30;
  s.run_cycle();
  const auto updates = page->of("pelora-prayer-update");
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0], updates[1]);
  // At 09:01 the clock times stay the same, but the countdown drops by one.
  EXPECT_EQ(updates[2]["minutesToNext"], updates[1]["minutesToNext"].get<int>() - 1);
}

TEST_F(Scheduler, ThreadCyclesUntilStoppedAndWakesAtOnce) {
  std::atomic<int> cycles{0};
  SchedulerOptions options;
  // Counts clock calls; every call answers 09:00.
  options.clock = [&] {
    ++cycles;
    return wib(21, 9, 0);
  };
  options.interval = 10ms;
  {
    // The jthread's destructor at the end of the block requests a stop and joins the thread.
    std::jthread thread = start_scheduler(fx.state->db, options);
    EXPECT_TRUE(
        testing::eventually([&] { return sink->of("pelora-prayer-update").size() >= 3u; }, 60s));
  }

  // With an hour-long interval, the thread can end quickly only if a stop request wakes it from
  // its sleep.
  options.interval = std::chrono::hours(1);
  auto stopped = std::chrono::steady_clock::now();
  {
    std::jthread thread = start_scheduler(fx.state->db, options);
    ASSERT_TRUE(
        testing::eventually([&] { return sink->of("pelora-prayer-update").size() >= 4u; }, 60s));
    stopped = std::chrono::steady_clock::now();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 20s) << "a stop ends the hour-long sleep";
}

// A cycle that fails in a way nobody planned for is written down once and
// dropped; the thread goes on with the next one.
TEST_F(Scheduler, AFaultyCycleIsLoggedOnceAndTheNextOneRuns) {
  std::atomic<int> calls{0};
  SchedulerOptions options;
  options.clock = [&] {
    // The first call is the scheduler's start; the second, its first cycle.
    if (++calls == 2) throw std::logic_error("clock went backwards");
    return wib(21, 9, 0);
  };
  options.interval = 10ms;
  ::testing::internal::CaptureStderr();
  {
    std::jthread thread = start_scheduler(fx.state->db, options);
    // Waits for two updates after the fault; the assertions below check the outcome.
    testing::eventually([&] { return sink->of("pelora-prayer-update").size() >= 2u; }, 60s);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_GE(sink->of("pelora-prayer-update").size(), 2u) << "the cycles after the fault ran";
  // Exactly one log line, for the one cycle that failed.
  EXPECT_EQ(log, "[Peloryx] Putaran penjadwal pengingat gagal: clock went backwards\n");
}

}  // namespace
}  // namespace peloryx::reminders
