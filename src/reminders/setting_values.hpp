#pragma once
// Strict, locale-independent number parsing for stored setting values:
// nothing around the number is trimmed, so " 3.5" does not parse.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/settings.hpp"

namespace peloryx::reminders {

// Optional sign, digits with an optional point and exponent, or the words
// for infinity and not-a-number.
std::optional<double> parse_setting_double(std::string_view text);
// Optional sign and at least one digit; overflow fails.
std::optional<int64_t> parse_setting_int64(std::string_view text);

// A number from a settings snapshot: a missing key or a text that does not
// parse gives the table's default.
double decimal_setting(const core::SettingsMap& settings, const core::SettingSpec& spec);
// The same for a whole number, clamped to the reader's range.
int64_t int_setting(const core::SettingsMap& settings, const core::SettingSpec& spec,
                    core::SettingRange range);

}  // namespace peloryx::reminders
