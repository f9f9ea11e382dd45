/*
 * Reads, writes and seeds the key-value settings table and reads stored boolean text. Reads
 * swallow DbError and give nothing or a partial map, while writing and seeding throw.
 */
#include "core/settings.hpp"

namespace peloryx::core {

std::optional<std::string> read_setting(Database& db, std::string_view key) {
  try {
    auto st = db.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    // A missing row and a NULL value both read as absent, so callers fall back to the default.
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
      // Rows with a NULL key or value are skipped rather than stored as empty text.
      if (st.is_null(0) || st.is_null(1)) continue;
      map.emplace(st.get_text(0), st.get_text(1));
    }
  } catch (const DbError&) {
    // What was read so far stands.
  }
  return map;
}

void seed_defaults(Database& db) {
  auto st =
      db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
  // One statement is reused: reset clears the last run before rebinding. DO NOTHING leaves values
  // already stored by the user untouched.
  for (const SettingSpec* setting : settings::kAll) {
    st.reset();
    st.bind(1, setting->key).bind(2, setting->default_text).run();
  }
}

// For example, under OnUnlessFalse the text "FALSE" reads as on. Under OnOnlyIfTrue the text "1"
// reads as off.
bool setting_is_on(const SettingSpec& spec, const std::optional<std::string>& text, BoolRule rule) {
  if (!text) return spec.default_on();
  switch (rule) {
    case BoolRule::OnUnlessFalse:
      return *text != "false";
    case BoolRule::OnOnlyIfTrue:
      return *text == "true";
    case BoolRule::NotABoolean:
      break;
  }
  return spec.default_on();
}

std::optional<std::string> setting_text(const SettingsMap& settings, const SettingSpec& spec) {
  auto it = settings.find(std::string(spec.key));
  if (it == settings.end()) return std::nullopt;
  return it->second;
}

}  // namespace peloryx::core
