#pragma once
// The reminder scheduler: one cycle about every 30 seconds for the life of
// the process. Each cycle runs the daily to-do clean-up, sends the day's
// prayer times, and raises the prayer and water reminders (with their sound
// played natively when the audio settings allow it).
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/database.hpp"
#include "core/settings.hpp"
#include "reminders/audio_settings.hpp"
#include "reminders/sound_playback.hpp"

namespace peloryx::reminders {

// What a cycle reads from the settings; unparsable values take the defaults.
struct ReminderSettings {
  double latitude = core::settings::kPrayerLatitude.default_number;
  double longitude = core::settings::kPrayerLongitude.default_number;
  double timezone = core::settings::kPrayerTimezone.default_number;
  bool water_enabled = core::settings::kWaterReminderEnabled.default_on();
  int64_t water_interval_minutes =
      static_cast<int64_t>(core::settings::kWaterIntervalMinutes.default_number);
  double water_goal_liters = core::settings::kWaterGoalLiters.default_number;  // finite and above 0
  int64_t prayer_reminder_minutes =
      static_cast<int64_t>(core::settings::kPrayerReminderMins.default_number);  // 0 is off
  AudioSettings audio;
};

ReminderSettings parse_reminder_settings(const core::SettingsMap& settings);

// "Jaga hidrasi tubuh Anda (Target: 2.0 L)".
std::string water_reminder_message(double goal_liters);

struct SchedulerOptions {
  // Unix seconds; the system clock unless a test drives it.
  std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  std::chrono::milliseconds interval{30000};
  // Native playback of a reminder's sound.
  std::function<PlaySoundResult(SoundKind, unsigned)> play = play_sound_blocking;
};

class ReminderScheduler {
 public:
  ReminderScheduler(core::DbHandle db, SchedulerOptions options);

  // One cycle. Never throws: a failing step is dropped and the next cycle
  // runs as usual; a fault nobody expected is also written to standard error.
  void run_cycle();

 private:
  // Sends the alert; answers whether its sound was played natively.
  bool emit_reminder_alert(const std::string& title, const std::string& message, const char* icon,
                           SoundKind kind, const AudioSettings& audio);

  core::DbHandle m_db;
  SchedulerOptions m_options;
  int64_t m_last_water_reminder;
  // Each prayer reminder keeps its own last key, so a "before" window that
  // covers the minute another prayer begins cannot make both repeat.
  std::string m_last_before_key;
  std::string m_last_entered_key;
};

// The thread body: cycles until stop is requested; the sleep between
// cycles ends at once on a stop.
void run_scheduler(std::stop_token stop, core::DbHandle db, SchedulerOptions options);

// Starts the scheduler thread; destroying the handle stops and joins it.
std::jthread start_scheduler(core::DbHandle db, SchedulerOptions options = {});

}  // namespace peloryx::reminders
