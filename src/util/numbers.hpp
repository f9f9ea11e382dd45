#pragma once
// Locale-independent number parsing. GTK sets the C locale from the
// environment, and Indonesian locales use a decimal comma, so nothing here
// goes through strtod.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::util {

// Parses the whole text (surrounding ASCII blanks allowed) as a decimal
// number. A leading '+' is accepted. Returns nothing for anything else.
std::optional<double> parse_double(std::string_view text);
std::optional<int64_t> parse_int64(std::string_view text);

}  // namespace peloryx::util
