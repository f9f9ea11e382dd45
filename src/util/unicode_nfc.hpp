#pragma once
// Unicode Normalization Form C: the one spelling of a text among those that
// look the same ("é" as one code point, not "e" and a combining accent). The
// tables come from the Unicode Character Database at build time
// (cmake/UnicodeTables.cmake).
#include <string>
#include <string_view>

namespace peloryx::util {

// Valid UTF-8 text in NFC. Invalid bytes read as U+FFFD.
std::string to_nfc(std::string_view text);

}  // namespace peloryx::util
