#pragma once
// Small text rules shared by the hardware, GPU and lyrics parsers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace peloryx::monitors {

// Lines split at line feeds; a carriage return before the feed belongs to
// the break, and a final feed does not open an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// A decimal number in the usual text form: optional sign, digits with an
// optional point and fraction, optional exponent; "inf", "infinity" and
// "nan" in any case. No blanks anywhere. Too large gives infinity.
std::optional<double> parse_decimal(std::string_view text);
std::optional<float> parse_decimal_f32(std::string_view text);

// An optional '+' then ASCII digits only, fitting in 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text);

}  // namespace peloryx::monitors
