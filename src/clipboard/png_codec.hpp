#pragma once
// PNG encoding of RGBA pixels for the clipboard image cache, and decoding
// of PNG data other programs offer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::clipboard {

// One 8-bit RGBA, non-interlaced PNG. `rgba` holds width × height × 4 bytes,
// rows top to bottom with no padding. Throws CommandError: "Buffer gambar
// kosong" for an empty image, "Gagal mengodekan gambar PNG: ..." when the
// encoder fails (also for a buffer whose size does not match).
std::string encode_rgba_png(uint32_t width, uint32_t height, std::string_view rgba);

struct RgbaPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bytes;  // 8-bit RGBA, rows top to bottom, no padding
};

// Any PNG (palette, grey, 16-bit, interlaced) as 8-bit RGBA; 16-bit samples
// keep their high byte. Nothing for damaged data or a picture of more than
// `max_pixels` pixels, which is refused before its pixels are allocated.
std::optional<RgbaPicture> decode_png_rgba(std::string_view png, uint64_t max_pixels);

}  // namespace peloryx::clipboard
