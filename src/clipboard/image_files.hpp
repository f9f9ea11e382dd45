#pragma once
// Reading guarded files and decoding image bytes with a size limit.
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/base64.hpp"
#include "clipboard/shelf_access.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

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

}  // namespace peloryx::clipboard
