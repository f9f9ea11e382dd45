/*
 * Decodes image bytes to top-down 8-bit RGBA and encodes RGBA to PNG, both through the stb
 * single-header libraries, compiled here with only the PNG, BMP, JPEG and GIF readers.
 * decode_image_rgba first tries the data as an icon file. largest_icon_image picks the biggest
 * entry and hands back either its embedded PNG or its bitmap rebuilt as a BMP file, and the
 * function decodes that instead. Any other data must start with one of the four signatures. stb's
 * header probe is then checked against kMaxClipboardPixels before the full decode. encode_png_rgba
 * streams stb's output into a string through append_bytes.
 */
#include "windows/image_codec_windows.hpp"

#include <cstring>
#include <optional>

// stb keeps its code in the headers; this is the one place that compiles it.
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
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

// Reads `bytes` bytes (at most 4 fit) starting at `at`, lowest first; bytes 0x01 0x02 give 0x0201.
// The caller must keep at + bytes within the data.
uint32_t little_endian(std::string_view data, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
  return value;
}

// Appends the low `bytes` bytes of value, lowest first; 258 with bytes 2 appends 0x02 then 0x01.
void put_little_endian(std::string& out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The largest picture of an icon file (.ico): its PNG as it is, or its
// bitmap as a BMP file (the bitmap's height counts the mask's rows too,
// which stay out). Nothing when the data is no icon file.
std::optional<std::string> largest_icon_image(std::string_view data) {
  // The icon header is 6 bytes: a reserved 0, type 1 and the entry count. Data that fails these is
  // not treated as an icon.
  if (data.size() < 6 || little_endian(data, 0, 2) != 0 || little_endian(data, 2, 2) != 1)
    return std::nullopt;
  const uint32_t count = little_endian(data, 4, 2);
  // Each directory entry takes 16 bytes after the header, so 3 entries need at least 54 bytes.
  if (count == 0 || data.size() < 6 + size_t{count} * 16) return std::nullopt;
  std::string_view best;
  uint32_t best_area = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = 6 + size_t{i} * 16;
    // A side of 0 means 256.
    const uint32_t width = little_endian(data, entry, 1) ? little_endian(data, entry, 1) : 256;
    const uint32_t height =
        little_endian(data, entry + 1, 1) ? little_endian(data, entry + 1, 1) : 256;
    const uint32_t size = little_endian(data, entry + 8, 4);
    const uint32_t offset = little_endian(data, entry + 12, 4);
    // Skips entries whose data runs past the end or is shorter than a 40-byte bitmap header.
    // Comparing size with data.size() - offset avoids overflowing offset + size.
    if (offset > data.size() || size > data.size() - offset || size < 40) continue;
    // Only a strictly larger area replaces the best, so among equal sizes the first entry wins.
    // The largest possible area is 256 × 256 = 65536.
    if (width * height > best_area) {
      best_area = width * height;
      best = data.substr(offset, size);
    }
  }
  if (best.empty()) return std::nullopt;
  // Embedded PNG data is returned unchanged and decoded by stb on the recursive call.
  if (best.substr(0, kPngSignature.size()) == kPngSignature) return std::string(best);
  // A DIB: the header's height covers the picture and its mask.
  const uint32_t header_size = little_endian(best, 0, 4);
  // A header of at least 40 bytes also covers the reads of the bit count at 14 and the palette
  // count at 32.
  if (header_size < 40 || header_size > best.size()) return std::nullopt;
  std::string dib(best);
  // Halving drops the mask's rows: a 32 × 32 icon stores 64 here, rewritten as 32.
  const auto height = static_cast<int32_t>(little_endian(best, 8, 4)) / 2;
  std::string height_bytes;
  put_little_endian(height_bytes, static_cast<uint32_t>(height), 4);
  dib.replace(8, 4, height_bytes);
  const uint32_t bits = little_endian(best, 14, 2);
  uint32_t colours = little_endian(best, 32, 4);
  // A palette count of zero with 8 or fewer bits per pixel means a full palette of 2^bits entries,
  // e.g. 256 for 8 bits.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  // Builds the 14-byte BMP file header: "BM", the total size, a zero reserved word, and the pixel
  // offset past the file header, DIB header and palette. For an 8-bit bitmap that offset is 14 +
  // 40 + 256 × 4 = 1078.
  std::string file = "BM";
  put_little_endian(file, static_cast<uint32_t>(14 + dib.size()), 4);
  put_little_endian(file, 0, 4);
  put_little_endian(file, 14 + header_size + colours * 4, 4);
  return file + dib;
}

// stb's write callback: context is the output string handed to stbi_write_png_to_func.
void append_bytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

std::variant<RgbaPixels, std::string> decode_image_rgba(std::string_view data) {
  // Recurses at most once. The extracted data starts with a PNG signature or "BM", so its first
  // two bytes are never 0 and it cannot pass as an icon again.
  if (auto icon = largest_icon_image(data)) return decode_image_rgba(*icon);
  const bool png = data.substr(0, kPngSignature.size()) == kPngSignature;
  const bool bmp = data.size() >= 2 && data[0] == 'B' && data[1] == 'M';
  const bool jpeg = data.size() >= 3 && data.substr(0, 3) == std::string_view("\xff\xd8\xff", 3);
  const bool gif = data.starts_with("GIF87a") || data.starts_with("GIF89a");
  if (!png && !bmp && !jpeg && !gif)
    return std::string("format gambar tidak didukung (hanya PNG, BMP, JPEG, GIF dan ICO)");
  // stb takes the length as int, so larger data is refused before the cast below.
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
  // Refuses before any pixel memory is taken. A 10000 × 10000 picture is 100,000,000 pixels, above
  // the 67,108,864 limit. The 64-bit product cannot overflow.
  if (width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > kMaxClipboardPixels) {
    return std::string("gambar melebihi batas ukuran");
  }
  // Requesting 4 channels makes stb convert every format to RGBA. `channels` then reports the
  // source's count, not 4.
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (!pixels) {
    return std::string(stbi_failure_reason() ? stbi_failure_reason() : "data gambar rusak");
  }
  RgbaPixels image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  // Copies into the owned string so stb's buffer can be freed right after.
  image.bytes.assign(reinterpret_cast<const char*>(pixels),
                     static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  stbi_image_free(pixels);
  return image;
}

std::string encode_png_rgba(uint32_t width, uint32_t height, std::string_view rgba) {
  // Computed in 64 bits so a size such as 65536 × 65536 × 4 cannot wrap before the comparison.
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (width == 0 || height == 0 || rgba.size() != expected ||
      width > static_cast<uint32_t>(INT32_MAX / 4) || height > INT32_MAX) {
    return {};
  }
  std::string out;
  const int stride = static_cast<int>(width) * 4;
  // stb answers 0 on failure, which is reported as an empty string, the same as a size mismatch.
  if (!stbi_write_png_to_func(append_bytes, &out, static_cast<int>(width), static_cast<int>(height),
                              4, rgba.data(), stride)) {
    return {};
  }
  return out;
}

}  // namespace peloryx::windows
