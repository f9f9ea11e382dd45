#pragma once
// Text helpers shared by subsystems that handle outside text.
#include <string>
#include <string_view>

namespace peloryx::util {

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
