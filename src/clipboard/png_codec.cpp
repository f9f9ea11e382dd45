/*
 * Converts between tightly packed 8-bit RGBA buffers and PNG bytes with libpng. Encoding streams
 * rows through a write callback that appends to the string a Sink points at. Decoding pulls bytes
 * from a Source view through a read callback, transforms every input to 8-bit RGBA, and lets
 * libpng write rows straight into a Target's buffer. Every libpng error reaches an error callback,
 * which copies the message into the shared record and longjmps back to the setjmp in encode or
 * decode; there both structs are destroyed and false is returned. decode_png_rgba turns that false
 * into nullopt, and encode_rgba_png turns it into a CommandError carrying the captured message.
 */
#include "clipboard/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "core/errors.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kEncodeFailed = "Gagal mengodekan gambar PNG: ";

// One record serves as both the error pointer and the io pointer, so the write callback and the
// error callback reach the same output and message.
struct Sink {
  std::string* out;
  char message[256];
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  // strncpy leaves no terminator when the text fills all 255 bytes, so the last byte is set by
  // hand.
  std::strncpy(sink->message, message ? message : "unknown error", sizeof sink->message - 1);
  sink->message[sizeof sink->message - 1] = '\0';
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // png_error is raised only after the catch block has ended, so its longjmp never leaves from
  // inside a handler.
  if (failed) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Only trivially destructible locals live in this frame, so libpng's
// longjmp out of it skips no destructor.
bool encode(Sink* sink, uint32_t width, uint32_t height, const unsigned char* rgba) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_error, on_warning);
  if (!png) {
    std::strcpy(sink->message, "cannot create the encoder");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::strcpy(sink->message, "cannot create the encoder");
    return false;
  }
  // Nonzero only when an error callback longjmps back here; png and info are then both live and
  // both destroyed.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, on_write, on_flush);
  // Screenshots are large; fast compression keeps the watcher responsive.
  png_set_compression_level(png, 3);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Bytes per input row with no padding, for example 1920 pixels give 7680; png_write_row wants a
  // non-const pointer, hence the const_cast.
  const size_t stride = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// offset only grows, by each read's length, and never passes bytes.size().
struct Source {
  std::string_view bytes;
  size_t offset = 0;
  char message[256] = {};
};

struct Target {
  RgbaPicture picture;
  std::vector<png_bytep> rows;
  // Sizes the buffers; false when memory runs out.
  bool allocate(uint32_t width, uint32_t height) {
    try {
      picture.width = width;
      picture.height = height;
      // For example 1000 × 1000 pixels give 4,000,000 bytes, computed in size_t.
      picture.bytes.resize(static_cast<size_t>(width) * height * 4);
      rows.resize(height);
      for (uint32_t y = 0; y < height; ++y) {
        // Row pointers aim into picture.bytes, so png_read_image fills the result with no extra
        // copy.
        rows[y] =
            reinterpret_cast<png_bytep>(picture.bytes.data()) + static_cast<size_t>(y) * width * 4;
      }
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

void on_read(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  // Cannot underflow, since offset ≤ size; asking 16 bytes with 10 left becomes a libpng error.
  if (source->bytes.size() - source->offset < length) png_error(png, "truncated data");
  std::memcpy(data, source->bytes.data() + source->offset, length);
  source->offset += length;
}

void on_read_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::strncpy(source->message, message ? message : "unknown error", sizeof source->message - 1);
  png_longjmp(png, 1);
}

// As encode(): only trivially destructible locals in this frame.
bool decode(Source* source, Target* target, uint64_t max_pixels) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, source, on_read_error, on_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, source, on_read);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Checked before any pixel memory exists; 10000 × 10000 is 100,000,000 pixels and is refused
  // under a 64-mebipixel limit.
  if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height > max_pixels)
    png_error(png, "picture too large");
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // The transforms below bring 16-bit, packed, palette, grey and tRNS inputs to four 8-bit
  // channels.
  png_set_strip_16(png);
  png_set_packing(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // Only inputs without an alpha channel and without tRNS get an opaque 0xff fourth byte.
  if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns)
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  // Lets png_read_image run every interlace pass itself, so interlaced files fill the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // After the transforms a row must be exactly width × 4 bytes, 400 for width 100; any other
  // layout is refused before allocation.
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4)
    png_error(png, "unexpected row layout");
  // Routed through png_error so the setjmp path frees the libpng structs.
  if (!target->allocate(width, height)) png_error(png, "out of memory");
  png_read_image(png, target->rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

std::optional<RgbaPicture> decode_png_rgba(std::string_view png, uint64_t max_pixels) {
  Source source{png};
  Target target;
  if (!decode(&source, &target, max_pixels)) return std::nullopt;
  return std::move(target.picture);
}

std::string encode_rgba_png(uint32_t width, uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || rgba.empty()) throw CommandError("Buffer gambar kosong");
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (rgba.size() != expected) {
    throw CommandError(std::string(kEncodeFailed) +
                       "ukuran buffer tidak sesuai dengan dimensi gambar");
  }
  std::string out;
  // Starts at a quarter of the raw size plus 1024 bytes; the string still grows if the PNG is
  // larger.
  out.reserve(rgba.size() / 4 + 1024);
  Sink sink{&out, {}};
  if (!encode(&sink, width, height, reinterpret_cast<const unsigned char*>(rgba.data()))) {
    throw CommandError(std::string(kEncodeFailed) + sink.message);
  }
  return out;
}

}  // namespace peloryx::clipboard
