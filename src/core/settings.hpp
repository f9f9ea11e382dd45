#pragma once
// The settings table: flat text values under camelCase keys. What each key
// holds (type, default, range, how a boolean reads) comes from
// config/settings.json, generated into core/settings_table.hpp.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/database.hpp"

namespace peloryx::core {

using SettingsMap = std::map<std::string, std::string>;

// Named apart from X11's Bool and None macros.
enum class SettingType { Boolean, Integer, Decimal, Text };

// How a stored boolean text reads. A missing key always gives the default.
enum class BoolRule {
  NotABoolean,
  OnUnlessFalse,  // only the exact text "false" is off
  OnOnlyIfTrue,   // only the exact text "true" is on
};

struct SettingRange {
  double min;
  double max;
};

struct SettingSpec {
  std::string_view key;
  SettingType type;
  std::string_view default_text;  // as seeded
  double default_number;          // numbers only
  SettingRange range;             // numbers only: what the page keeps to
  BoolRule rule;
  // The reminder scheduler's own reading, where it differs from the above.
  SettingRange scheduler_range;
  BoolRule scheduler_rule;
  // An older spelling read when the key itself is missing; empty for none.
  std::string_view second_key;

  constexpr bool default_on() const { return default_text == "true"; }
};

}  // namespace peloryx::core

#include "core/settings_table.hpp"

namespace peloryx::core {

// The value text, or nothing when the key is absent or any error occurs.
std::optional<std::string> read_setting(Database& db, std::string_view key);
// Upserts one key; throws DbError.
void write_setting(Database& db, std::string_view key, std::string_view value);
// Every row; never fails (an unreadable table gives what was read so far).
SettingsMap load_settings_map(Database& db);
// Inserts the defaults without overwriting.
// Throws DbError for the first failing default.
void seed_defaults(Database& db);

// A stored boolean by the given rule; nothing stored gives the default.
bool setting_is_on(const SettingSpec& spec, const std::optional<std::string>& text, BoolRule rule);
inline bool setting_is_on(const SettingSpec& spec, const std::optional<std::string>& text) {
  return setting_is_on(spec, text, spec.rule);
}
inline bool setting_is_on(Database& db, const SettingSpec& spec) {
  return setting_is_on(spec, read_setting(db, spec.key));
}
// The stored text of a key in a snapshot, or nothing.
std::optional<std::string> setting_text(const SettingsMap& settings, const SettingSpec& spec);
inline bool setting_is_on(const SettingsMap& settings, const SettingSpec& spec, BoolRule rule) {
  return setting_is_on(spec, setting_text(settings, spec), rule);
}
inline bool setting_is_on(const SettingsMap& settings, const SettingSpec& spec) {
  return setting_is_on(settings, spec, spec.rule);
}

}  // namespace peloryx::core
