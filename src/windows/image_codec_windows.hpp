#pragma once
// PNG, BMP, JPEG, GIF (its first frame) and ICO (its largest picture)
// decoding to 8-bit RGBA, and PNG encoding, for the Windows clipboard and
// the drag preview. The format is told by the data's signature, never by a name.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace peloryx::windows {

// Pictures larger than this many pixels are refused before decoding, as on
// Linux.
inline constexpr uint64_t kMaxClipboardPixels = 64ull * 1024 * 1024;

struct RgbaPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bytes;  // width × height × 4, rows top to bottom, no padding
};

// PNG (any bit depth, palette or grey included), BMP, JPEG, GIF or ICO data
// as RGBA. On
// failure answers the decoder's description.
std::variant<RgbaPixels, std::string> decode_image_rgba(std::string_view data);

// One 8-bit RGBA PNG; empty when the sizes do not match the buffer.
std::string encode_png_rgba(uint32_t width, uint32_t height, std::string_view rgba);
inline std::string encode_png_rgba(const RgbaPixels& image) {
  return encode_png_rgba(image.width, image.height, image.bytes);
}

}  // namespace peloryx::windows
