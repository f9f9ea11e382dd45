#include "windows/image_codec_windows.hpp"

#include <cstring>

// stb keeps its code in the headers; this is the one place that compiles it.
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace peloryx::windows {
namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

std::variant<RgbaPixels, std::string> decode_image_rgba(std::string_view data) {
  const bool png = data.substr(0, kPngSignature.size()) == kPngSignature;
  const bool bmp = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
  if (!png && !bmp) return std::string("format gambar tidak didukung (hanya PNG dan BMP)");
  if (data.size() > static_cast<size_t>(INT32_MAX)) return std::string("data gambar terlalu besar");
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  // The header's size is checked before any pixel memory is taken.
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) {
    return std::string(stbi_failure_reason() ? stbi_failure_reason() : "data gambar rusak");
  }
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxClipboardPixels) {
    return std::string("gambar melebihi batas ukuran");
  }
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (!pixels) {
    return std::string(stbi_failure_reason() ? stbi_failure_reason() : "data gambar rusak");
  }
  RgbaPixels image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.bytes.assign(reinterpret_cast<const char*>(pixels),
                     static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

std::string encode_png_rgba(uint32_t width, uint32_t height, std::string_view rgba) {
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (width == 0 || height == 0 || rgba.size() != expected ||
      width > static_cast<uint32_t>(INT32_MAX / 4) || height > INT32_MAX) {
    return {};
  }
  std::string out;
  const int stride = static_cast<int>(width) * 4;
  if (!stbi_write_png_to_func(append_bytes, &out, static_cast<int>(width), static_cast<int>(height),
                              4, rgba.data(), stride)) {
    return {};
  }
  return out;
}

}  // namespace peloryx::windows
