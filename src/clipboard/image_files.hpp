#pragma once
// Reading guarded files, decoding image bytes with a size limit, and base64.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <string_view>

#include "clipboard/shelf_access.hpp"

namespace peloryx::clipboard {

// Pictures larger than this many pixels are refused before decoding.
inline constexpr uint64_t kMaxImagePixels = 64ull * 1024 * 1024;

// Reads a guarded regular file whole through open_checked_file. Throws
// CommandError: `prefix` + the system's error text.
std::string read_checked_file(const CheckedPath& checked, const std::string& prefix);

// Decodes image bytes of any format GDK-Pixbuf knows. Nothing (and the
// decoder's message in `error`) for damaged data or an oversized picture.
GdkPixbuf* decode_image_bytes(std::string_view bytes, std::string& error);

// The content key of a pixbuf: header_a width × channels, header_b height +
// row stride, over the pixel bytes as GDK-Pixbuf holds them.
std::string pixbuf_key(GdkPixbuf* pixbuf);

// RFC 4648 standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);

// Strict decoding: padding required, no stray bits, no other characters.
// Nothing on failure, with the fault described in `error`.
std::optional<std::string> base64_decode(std::string_view text, std::string& error);

}  // namespace peloryx::clipboard
