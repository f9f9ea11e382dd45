#include "clipboard/png_codec.hpp"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "core/errors.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kEncodeFailed = "Gagal mengodekan gambar PNG: ";

struct Sink {
  std::string* out;
  char message[256];
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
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
  const size_t stride = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * stride));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string encode_rgba_png(uint32_t width, uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || rgba.empty()) throw CommandError("Buffer gambar kosong");
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (rgba.size() != expected) {
    throw CommandError(std::string(kEncodeFailed) +
                       "ukuran buffer tidak sesuai dengan dimensi gambar");
  }
  std::string out;
  out.reserve(rgba.size() / 4 + 1024);
  Sink sink{&out, {}};
  if (!encode(&sink, width, height, reinterpret_cast<const unsigned char*>(rgba.data()))) {
    throw CommandError(std::string(kEncodeFailed) + sink.message);
  }
  return out;
}

}  // namespace peloryx::clipboard
