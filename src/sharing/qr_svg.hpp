#pragma once
#include <string>
#include <string_view>

#include "sharing/qr_encoder.hpp"

namespace peloryx::sharing {

// The QR code (level M, smallest version) of `text` as an SVG document:
// black modules on white with a 4-module quiet zone, at least 200 px square.
// Empty when the text cannot be encoded.
std::string render_qr_svg(std::string_view text);

// That SVG document for a given module square, whichever encoder made it.
std::string qr_svg_from_modules(const QrMatrix& code);

}  // namespace peloryx::sharing
