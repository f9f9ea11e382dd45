#pragma once
// Base64: the page's pasted images and thumbnails, the page's script hashes and nonces.
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::util {

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// Strict decoding: padding required, no stray bits, no other characters.
// Nothing on failure, with the fault described in `error`.
std::optional<std::string> base64_decode(std::string_view text, std::string& error);

}  // namespace peloryx::util
