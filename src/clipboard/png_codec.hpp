#pragma once
// PNG encoding of RGBA pixels for the clipboard image cache.
#include <cstdint>
#include <string>
#include <string_view>

namespace peloryx::clipboard {

// One 8-bit RGBA, non-interlaced PNG. `rgba` holds width × height × 4 bytes,
// rows top to bottom with no padding. Throws CommandError: "Buffer gambar
// kosong" for an empty image, "Gagal mengodekan gambar PNG: ..." when the
// encoder fails (also for a buffer whose size does not match).
std::string encode_rgba_png(uint32_t width, uint32_t height, std::string_view rgba);

}  // namespace peloryx::clipboard
