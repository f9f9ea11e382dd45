#pragma once
// Text helpers shared by subsystems that handle outside text.
#include <cstddef>
#include <string>
#include <string_view>

namespace peloryx::util {

// One code point of UTF-8 text at a byte offset. An invalid sequence reads
// as U+FFFD over its maximal subpart, so a walk over any bytes neither stalls
// nor reads past the end.
struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes, at least 1
  bool valid;
};
CodePoint code_point_at(std::string_view text, std::size_t offset);

// Calls visit(code point, its bytes) for each code point of `text`.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = code_point_at(text, i);
    visit(cp.value, text.substr(i, cp.length));
    i += cp.length;
  }
}

// How percent-encoded text reads '+'.
enum class PercentPlus {
  literal,  // URIs and paths: '+' is itself
  // Form-style values: '+' is a space, and an escape's two characters parse
  // as one unsigned number, which may carry a sign ("%+A" is the byte 0x0A).
  form,
};

// Decodes "%XY" escapes to bytes; a '%' without two hex digits after it
// stays as it is. The result may be any bytes, valid UTF-8 or not.
std::string percent_decode(std::string_view text, PercentPlus plus = PercentPlus::literal);

// True for the code points of the Unicode White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Trims code points with the White_Space property from both ends of UTF-8
// text. Invalid bytes are never trimmed.
std::string_view trim_unicode_whitespace(std::string_view text);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by one
// U+FFFD (the Unicode "best practice" substitution).
std::string lossy_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

// ASCII-only case folding; the locale never changes the result.
std::string ascii_lower(std::string_view text);

}  // namespace peloryx::util
