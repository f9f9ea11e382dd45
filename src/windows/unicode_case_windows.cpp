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
  if (n <= 0) return ascii_lower(text);
  std::wstring lower(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()),
                lower.data(), n, nullptr, nullptr, 0);
  return windows::to_utf8_lossy(lower);
}

}  // namespace peloryx::util
