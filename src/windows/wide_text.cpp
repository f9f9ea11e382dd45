/*
 * Converts text between UTF-16 and UTF-8 by hand: one shared walker serves both directions to
 * UTF-8, and the lossy and strict forms differ only in whether an unpaired surrogate is just
 * replaced or also fails the whole result.
 */
#include "windows/wide_text.hpp"

#include "util/text.hpp"

namespace peloryx::windows {
namespace {

// Walks UTF-16; `bad` is told of every unpaired surrogate.
template <typename OnBad>
std::string convert(std::wstring_view wide, OnBad bad) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    // Going through char16_t keeps every unit within 0 to 0xFFFF, whatever the width or sign of
    // wchar_t.
    const char32_t u = static_cast<char16_t>(wide[i]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // A high unit followed by a low one joins into one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      bad();
      util::append_utf8(out, 0xFFFD);
      continue;
    }
    util::append_utf8(out, u);
  }
  return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
  const std::string clean = util::lossy_utf8(utf8);
  std::wstring out;
  out.reserve(clean.size());
  for (size_t i = 0; i < clean.size();) {
    const auto b = static_cast<unsigned char>(clean[i]);
    char32_t cp;
    size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if (b < 0xE0) {
      cp = b & 0x1F;
      len = 2;
    } else if (b < 0xF0) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
    i += len;
    // Above 0xFFFF the point splits into a pair: 0x1F600 less 0x10000 is 0xF600, giving 0xD800 +
    // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (cp >> 10));
      out += static_cast<wchar_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
  }
  return out;
}

std::string to_utf8_lossy(std::wstring_view wide) {
  return convert(wide, [] {});
}

std::optional<std::string> to_utf8_strict(std::wstring_view wide) {
  bool valid = true;
  std::string out = convert(wide, [&] { valid = false; });
  if (!valid) return std::nullopt;
  return out;
}

}  // namespace peloryx::windows
