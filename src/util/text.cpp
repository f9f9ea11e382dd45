/*
 * UTF-8 helpers that all rest on code_point_at, which decodes one sequence and reports its length
 * even when invalid, so callers can step through any byte string. lossy_utf8, is_valid_utf8 and
 * trim_unicode_whitespace walk text this way; append_utf8 encodes, and percent_decode works on
 * bytes without checking the result is UTF-8.
 */
#include "util/text.hpp"

#include <cstdint>

namespace peloryx::util {
namespace {

// Returns -1 for any non-hex character, which callers test for.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// For an invalid sequence, `length` is the maximal subpart: the longest
// prefix that could still start a valid sequence (at least one byte).
CodePoint code_point_at(std::string_view s, size_t i) {
  // Requires i < s.size().
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  size_t need;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Narrowed second-byte ranges refuse overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are each one invalid byte.
    return {0xFFFD, 1, false};
  }
  size_t j = 1;
  for (; j <= need; ++j) {
    if (i + j >= s.size()) return {0xFFFD, j, false};
    const auto b = static_cast<uint8_t>(s[i + j]);
    const uint8_t l = (j == 1) ? lo : 0x80;
    const uint8_t h = (j == 1) ? hi : 0xBF;
    // For example, E2 82 41: 82 passes, 41 fails at j = 2, so length 2 and the 41 is decoded next.
    if (b < l || b > h) return {0xFFFD, j, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const CodePoint d = code_point_at(text, begin);
    if (!d.valid || !is_unicode_whitespace(d.value)) break;
    begin += d.length;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most one sequence can have.
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
      --start;
    }
    const CodePoint d = code_point_at(text, start);
    // Trimming stops at invalid bytes or when the decoded sequence does not end exactly at `end`.
    if (!d.valid || start + d.length != end || !is_unicode_whitespace(d.value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const CodePoint d = code_point_at(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      // Each maximal invalid subpart becomes one U+FFFD: E2 82 41 gives U+FFFD then 'A'.
      append_utf8(out, 0xFFFD);
    }
    i += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const CodePoint d = code_point_at(bytes, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

std::string percent_decode(std::string_view text, PercentPlus plus) {
  const bool form = plus == PercentPlus::form;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // A '%' with fewer than two characters after it, or with a bad escape such as "%zz", is copied
    // literally.
    if (c == '%' && text.size() - i >= 3) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      int byte = -1;
      if (hi >= 0 && lo >= 0) {
        byte = hi * 16 + lo;
      } else if (form && text[i + 1] == '+' && lo >= 0) {
        byte = lo;
      }
      if (byte >= 0) {
        out += static_cast<char>(byte);
        i += 3;
        continue;
      }
    }
    out += (form && c == '+') ? ' ' : c;
    ++i;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change, so UTF-8 bytes above 0x7F pass through untouched.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace peloryx::util
