#pragma once
// The settings table: flat text values under camelCase keys.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database.hpp"

namespace peloryx::core {

using SettingsMap = std::map<std::string, std::string>;

// The 29 defaults, in seeding order.
const std::vector<std::pair<const char*, const char*>>& default_settings();

// The value text, or nothing when the key is absent or any error occurs.
std::optional<std::string> read_setting(Database& db, std::string_view key);
// Upserts one key; throws DbError.
void write_setting(Database& db, std::string_view key, std::string_view value);
// Every row; never fails (an unreadable table gives what was read so far).
SettingsMap load_settings_map(Database& db);
// Inserts the defaults without overwriting, then the welcome to-dos.
// Throws DbError for the first failing default.
void seed_defaults(Database& db);

// Boolean settings count as off only when their text is exactly "false".
inline bool setting_is_on(const std::optional<std::string>& value) {
  return !value || *value != "false";
}

}  // namespace peloryx::core
