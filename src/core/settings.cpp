#include "core/settings.hpp"

#include "core/daily.hpp"

namespace peloryx::core {

const std::vector<std::pair<const char*, const char*>>& default_settings() {
  static const std::vector<std::pair<const char*, const char*>> defaults = {
      {"autostart", "false"},
      {"accentTheme", "adaptive"},
      {"glassOpacity", "92"},
      {"ambientGlow", "true"},
      {"notchCompactWidth", "190"},
      {"notchOffsetX", "0"},
      {"notchOffsetY", "0"},
      {"autoCollapseIdle", "false"},
      {"targetMonitor", "auto"},
      {"prayerAutoLocation", "true"},
      {"prayerLatitude", "0.5217"},
      {"prayerLongitude", "101.4343"},
      {"prayerTimezone", "7.0"},
      {"prayerCity", "Pekanbaru"},
      {"prayerCalculationMethod", "Kemenag"},
      {"prayerReminderMins", "10"},
      {"waterReminderEnabled", "true"},
      {"waterIntervalMinutes", "60"},
      {"waterGoalLiters", "2.0"},
      {"pomodoroFocusMins", "25"},
      {"pomodoroShortBreakMins", "5"},
      {"pomodoroLongBreakMins", "15"},
      {"shelfClearOnStartup", "true"},
      {"clipboardAutoSaveImages", "false"},
      {"todoAutoClearDaily", "true"},
      {"soundEffectsEnabled", "true"},
      {"azanSoundEnabled", "true"},
      {"audioVolume", "80"},
      {"audioMuted", "false"},
  };
  return defaults;
}

std::optional<std::string> read_setting(Database& db, std::string_view key) {
  try {
    auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    if (!st.step() || st.is_null(0)) return std::nullopt;
    return st.get_text(0);
  } catch (const DbError&) {
    return std::nullopt;
  }
}

void write_setting(Database& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.bind(1, key).bind(2, value).run();
}

SettingsMap load_settings_map(Database& db) {
  SettingsMap map;
  try {
    auto st = db.prepare("SELECT key, value FROM settings");
    while (st.step()) {
      if (st.is_null(0) || st.is_null(1)) continue;
      map.emplace(st.get_text(0), st.get_text(1));
    }
  } catch (const DbError&) {
    // What was read so far stands.
  }
  return map;
}

void seed_defaults(Database& db) {
  auto st = db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
  for (const auto& [key, value] : default_settings()) {
    st.reset();
    st.bind(1, key).bind(2, value).run();
  }
  add_welcome_todos(db);
}

}  // namespace peloryx::core
