/*
 * Splits text into lines and parses numbers strictly. parse_number strips a sign, has shape_of
 * check the whole grammar and estimate the decimal exponent, then converts with std::from_chars;
 * when the value does not fit, that exponent decides between infinity and zero.
 */
#include "monitors/hardware_text.hpp"

#include <charconv>
#include <limits>

#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Checks the grammar and answers where the exponent starts (or the end) and
// the count of significant integer digits, for out-of-range decisions.
struct Shape {
  bool ok = false;
  bool special = false;
  long long magnitude = 0;  // rough decimal exponent of the value
};

// Leading zeros are not counted, so "0.0045e3" has no integer digits and two leading fraction
// zeros, giving magnitude -2 + 3 = 1, while "1e400" gives 401.
Shape shape_of(std::string_view s) {
  Shape shape;
  if (s.empty()) return shape;
  const std::string lower = util::ascii_lower(s);
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    shape.ok = shape.special = true;
    return shape;
  }
  size_t i = 0;
  long long int_digits = 0;
  bool leading = true;
  long long leading_frac_zeros = 0;
  bool any_digit = false;
  while (i < s.size() && is_digit(s[i])) {
    if (!(leading && s[i] == '0')) {
      leading = false;
      ++int_digits;
    }
    any_digit = true;
    ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) {
      if (leading && s[i] == '0') ++leading_frac_zeros;
      if (s[i] != '0') leading = false;
      any_digit = true;
      ++i;
    }
  }
  if (!any_digit) return shape;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= s.size()) return shape;
    while (i < s.size() && is_digit(s[i])) {
      // Digits past the cap are read but not added, so a long exponent cannot overflow; only the
      // magnitude's sign is used later.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  if (i != s.size()) return shape;
  shape.ok = true;
  shape.magnitude = (int_digits > 0 ? int_digits : -leading_frac_zeros) + exponent;
  return shape;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  bool negative = false;
  // The sign is handled here because shape_of accepts none and from_chars takes no '+'; a second
  // sign, as in "--1", then fails the shape.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const Shape shape = shape_of(text);
  if (!shape.ok) return std::nullopt;
  T value{};
  if (shape.special) {
    const std::string lower = util::ascii_lower(text);
    value =
        lower == "nan" ? std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::infinity();
  } else {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too large or too small to represent: "1e400" becomes infinity, "1e-400" becomes 0, and the
    // sign applied below makes "-1e400" minus infinity.
    if (ec == std::errc::result_out_of_range) {
      value = shape.magnitude > 0 ? std::numeric_limits<T>::infinity() : T(0);
    } else if (ec != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
  }
  return negative ? -value : value;
}

}  // namespace

// "a\r\nb\n" gives "a" and "b", "a\n\nb" keeps the empty middle line, and empty text gives no
// lines; a '\r' without a following feed stays in the line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

std::optional<double> parse_decimal(std::string_view text) {
  return parse_number<double>(text);
}
std::optional<float> parse_decimal_f32(std::string_view text) {
  return parse_number<float>(text);
}

// The digit check rejects '-', blanks and a lone "+"; from_chars then reports values above 2^64 -
// 1 as out of range, which also gives nothing.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace peloryx::monitors
