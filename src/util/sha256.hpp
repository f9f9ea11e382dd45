#pragma once
// SHA-256 (FIPS 180-4), for the page's script hashes.
#include <array>
#include <cstdint>
#include <string_view>

namespace peloryx::util {

std::array<uint8_t, 32> sha256(std::string_view bytes);

}  // namespace peloryx::util
