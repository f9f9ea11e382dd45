#include "util/default_ignorable.hpp"

#include "util/code_ranges.hpp"
#include "util/default_ignorable_table.hpp"
#include "util/text.hpp"

namespace peloryx::util {
namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;

// A character a joiner may stand beside: one that shows, outside ASCII
// (where no text needs a joiner) and the control characters.
bool joinable(char32_t cp) {
  return cp > 0x9F && !is_default_ignorable(cp) && !is_unicode_whitespace(cp);
}

}  // namespace

bool is_default_ignorable(char32_t cp) {
  return in_code_ranges(unicode::kDefaultIgnorable, cp);
}

std::string drop_default_ignorables(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The last code point kept may carry a joiner after it.
  bool after_joinable = false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = code_point_at(text, i);
    const std::string_view bytes = text.substr(i, cp.length);
    i += cp.length;
    if (!is_default_ignorable(cp.value)) {
      out.append(bytes);
      after_joinable = joinable(cp.value);
      continue;
    }
    if (cp.value != kZeroWidthNonJoiner && cp.value != kZeroWidthJoiner) continue;
    if (after_joinable) {
      // What follows, once the other ignorables are gone.
      std::size_t next = i;
      while (next < text.size() && is_default_ignorable(code_point_at(text, next).value)) {
        next += code_point_at(text, next).length;
      }
      if (next < text.size() && joinable(code_point_at(text, next).value)) out.append(bytes);
    }
    // A later joiner of the same run meets the same neighbours.
    after_joinable = false;
  }
  return out;
}

}  // namespace peloryx::util
