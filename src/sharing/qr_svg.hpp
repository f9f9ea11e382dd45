#pragma once
#include <string>
#include <string_view>

namespace peloryx::sharing {

// The QR code (level M, smallest version) of `text` as an SVG document:
// black modules on white with a 4-module quiet zone, at least 200 px square.
// Empty when the text cannot be encoded.
std::string render_qr_svg(std::string_view text);

}  // namespace peloryx::sharing
