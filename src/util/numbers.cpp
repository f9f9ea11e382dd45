/*
 * Strict, locale-independent number parsing on std::from_chars: blanks are trimmed, one leading
 * '+' is dropped, and the rest must be consumed entirely.
 */
#include "util/numbers.hpp"

namespace peloryx::util {
namespace {

// Only space, tab, newline and carriage return are trimmed; other whitespace makes parsing fail.
std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
  text = strip_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A second '+' is refused, so "++5" fails while " +5 " gives 5.
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing text ("12abc") or a value out of range ("99999999999999999999" for int64) both yield
  // nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> parse_int64(std::string_view text) {
  text = strip_blanks(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace peloryx::util
