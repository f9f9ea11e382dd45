#include "reminders/scheduler.hpp"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "contract/event_names.hpp"
#include "core/daily.hpp"
#include "core/events.hpp"
#include "reminders/prayer_times.hpp"
#include "reminders/setting_values.hpp"
#include "reminders/todo_daily.hpp"
#include "util/local_time.hpp"
#include "util/report.hpp"

namespace peloryx::reminders {
namespace {

constexpr const char* kPrayerIcon = "\U0001F54C";
constexpr const char* kWaterIcon = "\U0001F4A7";

}  // namespace

ReminderSettings parse_reminder_settings(const core::SettingsMap& settings) {
  namespace table = core::settings;
  ReminderSettings out;
  out.latitude = decimal_setting(settings, table::kPrayerLatitude);
  out.longitude = decimal_setting(settings, table::kPrayerLongitude);
  out.timezone = decimal_setting(settings, table::kPrayerTimezone);
  out.water_enabled = core::setting_is_on(settings, table::kWaterReminderEnabled,
                                          table::kWaterReminderEnabled.scheduler_rule);
  out.water_interval_minutes = int_setting(settings, table::kWaterIntervalMinutes,
                                           table::kWaterIntervalMinutes.scheduler_range);
  const double goal = decimal_setting(settings, table::kWaterGoalLiters);
  // A goal that is not finite or not above zero takes the setting's default.
  out.water_goal_liters =
      std::isfinite(goal) && goal > 0 ? goal : table::kWaterGoalLiters.default_number;
  out.prayer_reminder_minutes =
      int_setting(settings, table::kPrayerReminderMins, table::kPrayerReminderMins.scheduler_range);
  out.audio = parse_audio_settings(settings);
  return out;
}

std::string water_reminder_message(double goal_liters) {
  char buf[400];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, goal_liters, std::chars_format::fixed, 1);
  // One decimal in fixed notation, so 3 gives "3.0"; if the conversion fails, the text reads
  // "2.0".
  const std::string goal = ec == std::errc() ? std::string(buf, end) : "2.0";
  return "Jaga hidrasi tubuh Anda (Target: " + goal + " L)";
}

ReminderScheduler::ReminderScheduler(core::DbHandle db, SchedulerOptions options)
    : m_db(std::move(db)),
      m_options(std::move(options)),
      m_last_water_reminder(m_options.clock()) {}

bool ReminderScheduler::emit_reminder_alert(const std::string& title, const std::string& message,
                                            const char* icon, SoundKind kind,
                                            const AudioSettings& audio) {
  bool handled = false;
  // Nothing is played when muted, at volume 0, or when the kind's switch is off. The alert still
  // goes out, marked as not played.
  if (!audio.muted && audio.volume != 0 && kind_enabled(audio, kind)) {
    try {
      handled = m_options.play(kind, audio.volume).played;
    } catch (...) {
      handled = false;  // the page plays it instead
      util::report_unexpected("Suara pengingat gagal diputar", std::current_exception());
    }
  }
  try {
    core::emit_event(
        core::event::kPeloraEvent,
        core::alert_event(icon, title, message, core::AlertSound{sound_kind_name(kind), handled}));
  } catch (...) {
    // The alert is lost for this cycle; the reminder itself has been counted.
    util::report_unexpected("Peringatan pengingat gagal dikirim", std::current_exception());
  }
  // Reports playback only: a lost event does not change the result.
  return handled;
}

void ReminderScheduler::run_cycle() {
  try {
    const std::time_t now = m_options.clock();
    const core::TodayDate today = core::get_today_date_at(now);

    int64_t cleared = 0;
    ReminderSettings settings;
    {
      // The daily clear and the settings read share one lock, which is released before any event
      // is emitted.
      auto db = m_db->lock();
      try {
        cleared = run_daily_todo_clear(*db, today.today, today.start_of_day);
      } catch (const core::DbError&) {
        cleared = 0;  // tried again next cycle
      }
      settings = parse_reminder_settings(core::load_settings_map(*db));
    }
    if (cleared > 0) core::emit_event(core::event::kPeloraTodoUpdate, nullptr);

    const PrayerTimes times = compute_prayer_times_at(settings.latitude, settings.longitude,
                                                      settings.timezone, static_cast<int64_t>(now));
    core::emit_event(core::event::kPeloraPrayerUpdate, to_json(times));

    // A sound started later in the same cycle would cut the prayer's short.
    bool prayer_sound_played = false;
    const int64_t minutes = settings.prayer_reminder_minutes;
    // The window is two minutes wide. With a setting of 10, it matches at 10 or 9 minutes left,
    // and the key then lets only the first of these alert; a new day or a changed setting makes a
    // new key.
    if (minutes >= 1 && times.minutes_to_next >= minutes - 1 && times.minutes_to_next <= minutes) {
      const std::string key =
          today.today + "-" + times.next_prayer + "-before-" + std::to_string(minutes);
      if (key != m_last_before_key) {
        m_last_before_key = key;
        prayer_sound_played |= emit_reminder_alert(
            std::to_string(times.minutes_to_next) + " Menit Menuju " + times.next_prayer,
            "Bersiap untuk menunaikan salat " + times.next_prayer, kPrayerIcon,
            SoundKind::AzanReminder, settings.audio);
      }
    }
    if (times.current_prayer_entering) {
      const std::string& prayer = *times.current_prayer_entering;
      // One alert per day and prayer. The keys live only in this object.
      const std::string key = today.today + "-" + prayer + "-entered";
      if (key != m_last_entered_key) {
        m_last_entered_key = key;
        prayer_sound_played |=
            emit_reminder_alert("Waktu Salat " + prayer, "Telah masuk waktu salat " + prayer,
                                kPrayerIcon, SoundKind::Azan, settings.audio);
      }
    }

    // Water reminders follow util::local_tm's hour, from 8 through 21, not the prayer offset.
    const std::tm local = util::local_tm(now);
    const int64_t now_seconds = static_cast<int64_t>(now);
    // A water reminder due while a prayer sound was started this cycle waits
    // for the next cycle.
    if (settings.water_enabled && !prayer_sound_played && local.tm_hour >= 8 &&
        local.tm_hour <= 21 &&
        now_seconds - m_last_water_reminder >= settings.water_interval_minutes * 60) {
      // Recorded before the alert is sent, so a failed alert still waits a full interval.
      m_last_water_reminder = now_seconds;
      emit_reminder_alert("Waktunya Minum Air", water_reminder_message(settings.water_goal_liters),
                          kWaterIcon, SoundKind::WaterReminder, settings.audio);
    }
  } catch (...) {
    // Nothing in a cycle is expected to fail past the steps above: a fault
    // is written down, the cycle dropped, and the next one starts afresh.
    util::report_unexpected("Putaran penjadwal pengingat gagal", std::current_exception());
  }
}

void run_scheduler(std::stop_token stop, core::DbHandle db, SchedulerOptions options) {
#ifndef _WIN32
  ::pthread_setname_np(::pthread_self(), "scheduler");
#endif
  // Read before options is moved into the scheduler.
  const auto interval = options.interval;
  ReminderScheduler scheduler(std::move(db), std::move(options));
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    scheduler.run_cycle();
    std::unique_lock lock(mutex);
    // The predicate never turns true, so the wait lasts the full interval unless a stop is
    // requested, which wakes it at once and ends the loop.
    wake.wait_for(lock, stop, interval, [] { return false; });
  }
}

std::jthread start_scheduler(core::DbHandle db, SchedulerOptions options) {
  // jthread passes its own stop token as run_scheduler's first argument, and requests a stop and
  // joins when it is destroyed.
  return std::jthread(run_scheduler, std::move(db), std::move(options));
}

}  // namespace peloryx::reminders
