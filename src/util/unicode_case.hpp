#pragma once
// Unicode lower case through the platform's own tables (GLib on Linux, the
// system's invariant locale on Windows). Invalid UTF-8 is folded in ASCII
// only.
#include <string>
#include <string_view>

namespace peloryx::util {

std::string unicode_lower(std::string_view text);

// Letters and digits of any script, with the marks that scripts need to
// spell words (not the generic combining accents): what a file-name prefix
// keeps of a user's name.
bool is_name_letter(char32_t c);

inline bool is_generic_combining_accent(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F && c != 0x0345) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
         (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace peloryx::util
