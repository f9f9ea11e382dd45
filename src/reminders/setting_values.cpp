/*
 * Turns stored setting texts into numbers. The two parse functions first refuse any text with
 * whitespace at either end or a "+" followed by another sign, then pass the rest to the util
 * number parsers. The two readers take the spec's text from a snapshot and fall back to the spec's
 * default when the text is missing or does not parse. The whole-number reader also clamps its
 * result to the caller's range.
 */
#include "reminders/setting_values.hpp"

#include <algorithm>

#include "util/numbers.hpp"

namespace peloryx::reminders {
namespace {

bool has_outer_blank(std::string_view text) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // Only the first and last characters are checked; an empty text passes here and is left to the
  // number parser.
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

// A "+" may lead, but never before another sign.
bool has_double_sign(std::string_view text) {
  return text.size() >= 2 && text[0] == '+' && (text[1] == '-' || text[1] == '+');
}

}  // namespace

std::optional<double> parse_setting_double(std::string_view text) {
  if (has_outer_blank(text) || has_double_sign(text)) return std::nullopt;
  return util::parse_double(text);
}

std::optional<int64_t> parse_setting_int64(std::string_view text) {
  if (has_outer_blank(text) || has_double_sign(text)) return std::nullopt;
  return util::parse_int64(text);
}

double decimal_setting(const core::SettingsMap& settings, const core::SettingSpec& spec) {
  const auto text = core::setting_text(settings, spec);
  const auto parsed = text ? parse_setting_double(*text) : std::nullopt;
  return parsed.value_or(spec.default_number);
}

int64_t int_setting(const core::SettingsMap& settings, const core::SettingSpec& spec,
                    core::SettingRange range) {
  const auto text = core::setting_text(settings, spec);
  const auto parsed = text ? parse_setting_int64(*text) : std::nullopt;
  const auto value = parsed.value_or(static_cast<int64_t>(spec.default_number));
  // The fallback default is clamped as well, so the answer always lies within the range. For
  // example, with a range of 5 to 120, the text "500" gives 120 and "abc" gives the default
  // clamped into 5 to 120.
  return std::clamp(value, static_cast<int64_t>(range.min), static_cast<int64_t>(range.max));
}

}  // namespace peloryx::reminders
