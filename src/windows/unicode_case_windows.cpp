/*
 * Windows versions of two text helpers. Lowercasing goes through the invariant locale's
 * LCMapStringEx and falls back to ASCII lowering for invalid UTF-8 or a failed mapping. The other
 * helper tells, from GetStringTypeW's character classes, whether a code point counts as a letter
 * of a name.
 */
#include <winsock2.h>
#include <windows.h>

#include "util/text.hpp"
#include "util/unicode_case.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::util {

std::string unicode_lower(std::string_view text) {
  if (!is_valid_utf8(text)) return ascii_lower(text);
  std::wstring wide = windows::to_wide(text);
  if (wide.empty()) return std::string();
  const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr, 0);
  // The first call only measures: with no output buffer it answers the length the result needs.
  if (n <= 0) return ascii_lower(text);
  std::wstring lower(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                lower.data(), n, nullptr, nullptr, 0);
  return windows::to_utf8_lossy(lower);
}

}  // namespace peloryx::util

namespace peloryx::util {

bool is_name_letter(char32_t c) {
  wchar_t units[2];
  int count = 1;
  if (c >= 0x10000) {
    // A code point past 16 bits becomes a surrogate pair. For U+1F600 the offset is 0xF600, giving
    // 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00. Only the first unit's classes are read
    // below.
    units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    count = 2;
  } else {
    units[0] = static_cast<wchar_t>(c);
  }
  WORD type1[2] = {}, type3[2] = {};
  if (!GetStringTypeW(CT_CTYPE1, units, count, type1) ||
      !GetStringTypeW(CT_CTYPE3, units, count, type3))
    return false;
  // Letters and digits pass, but a nonspacing one fails when it is a generic combining accent;
  // marks alone pass on the same terms.
  if ((type3[0] & C3_ALPHA) || (type1[0] & C1_DIGIT))
    return !(type3[0] & C3_NONSPACING) || !is_generic_combining_accent(c);
  if (type3[0] & (C3_NONSPACING | C3_VOWELMARK)) return !is_generic_combining_accent(c);
  return false;
}

}  // namespace peloryx::util
