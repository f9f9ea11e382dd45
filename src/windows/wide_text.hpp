#pragma once
// UTF-8 <-> UTF-16 for the Win32 calls. The program keeps every text and
// path as UTF-8; only the calls themselves see wide strings.
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::windows {

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; a unit that is not part of a valid character (an
// unpaired surrogate) becomes U+FFFD.
std::string to_utf8_lossy(std::wstring_view wide);

// UTF-16 to UTF-8, or nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8_strict(std::wstring_view wide);

}  // namespace peloryx::windows
