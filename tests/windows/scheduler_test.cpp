// The reminder scheduler of the Windows program with a driven clock: a real
// database file, its sound through PlaySoundW.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "app/app.hpp"
#include "core/assets.hpp"
#include "core/events.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "reminders/scheduler.hpp"
#include "support/win_env.hpp"
#include "util/local_time.hpp"
#include "windows/embedded_sounds.hpp"

namespace peloryx::windows {
namespace {

// One emitted event: its name and the JSON payload passed with it.
struct Recorded {
  std::string name;
  Json payload;
};

// An event sink that keeps every event. Its mutex guards the list in case emit and alerts run at
// the same time.
class RecordingSink : public core::EventSink {
 public:
  void emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), payload});
  }
  std::vector<Json> alerts() {
    std::lock_guard lock(m_mutex);
    std::vector<Json> out;
    for (const auto& e : m_events) {
      // Keeps only "pelora-event" events whose type is "alert", and returns their inner payloads
      // in emission order.
      if (e.name == "pelora-event" && e.payload["type"] == "alert")
        out.push_back(e.payload["payload"]);
    }
    return out;
  }

 private:
  std::mutex m_mutex;
  std::vector<Recorded> m_events;
};

// Today at the given local hour.
std::time_t local_today_at(int hour) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // Takes today's local date and sets it to hour:00:00. A tm_isdst of -1 lets mktime decide
  // daylight saving. For example, hour 10 gives today's 10:00:00 local time.
  tm = util::local_tm(now);
  tm.tm_hour = hour;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(WindowsScheduler, RaisesTheWaterAlertOnceItsIntervalHasPassed) {
  test::TempDir dir;
  auto opened = core::open_app_database(dir.path() + "\\peloryx.db");
  ASSERT_FALSE(opened.in_memory);
  // Settings are written after the database is prepared for start, so they take effect for the
  // scheduler.
  app::prepare_database_for_start(opened.db);
  // Only the water reminder may speak in these cycles.
  for (const auto& [key, value] : {std::pair{"waterIntervalMinutes", "30"},
                                   {"prayerReminderMins", "0"},
                                   {"azanSoundEnabled", "false"},
                                   {"waterReminderEnabled", "true"},
                                   {"audioMuted", "false"},
                                   {"audioVolume", "40"}}) {
    core::write_setting(opened.db, key, value);
  }
  // The database is wrapped in a shared handle that the scheduler owns together with the test.
  auto db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  core::set_asset_lookup(embedded_sound);
  auto sink = std::make_shared<RecordingSink>();
  core::set_event_sink(sink);

  std::time_t now = local_today_at(10);
  reminders::SchedulerOptions options;
  // The clock reads `now` by reference, so each tick below moves the scheduler's time before
  // run_cycle.
  options.clock = [&now] { return now; };  // the real PlaySoundW stays
  reminders::ReminderScheduler scheduler(db, options);

  struct Tick {
    int minutes_later;
    size_t alerts_after;
  };
  // Counts are cumulative. There is none at 0 or 29 minutes. The first alert comes at 30, once the
  // interval has passed. 45 adds none. At 61, 31 minutes have passed since the alert at 30, so a
  // second one fires.
  for (const Tick tick : {Tick{0, 0}, Tick{29, 0}, Tick{30, 1}, Tick{45, 1}, Tick{61, 2}}) {
    now = local_today_at(10) + tick.minutes_later * 60;
    scheduler.run_cycle();
    EXPECT_EQ(sink->alerts().size(), tick.alerts_after) << tick.minutes_later << " min";
  }
  const Json alert = sink->alerts().front();
  EXPECT_EQ(alert["title"], "Waktunya Minum Air");
  EXPECT_EQ(alert["message"], "Jaga hidrasi tubuh Anda (Target: 2.0 L)");
  EXPECT_EQ(alert["sound"], "water_reminder");
  // Played natively by winmm, so the page plays nothing itself.
  EXPECT_EQ(alert["soundHandled"], true);
  // Clears the global sink so that it does not collect events from later tests.
  core::set_event_sink(nullptr);
}

}  // namespace
}  // namespace peloryx::windows
