// The Windows body of the clipboard's PNG encoder: libpng does not build
// for mingw here, so the stb encoder of the Windows image codec stands in.
#include "clipboard/png_codec.hpp"
#include "core/errors.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::clipboard {

std::string encode_rgba_png(uint32_t width, uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || rgba.empty()) throw CommandError("Buffer gambar kosong");
  if (rgba.size() != static_cast<uint64_t>(width) * height * 4) {
    throw CommandError(
        "Gagal mengodekan gambar PNG: ukuran buffer tidak sesuai dengan dimensi "
        "gambar");
  }
  std::string png = windows::encode_png_rgba(width, height, rgba);
  if (png.empty()) throw CommandError("Gagal mengodekan gambar PNG: penyandi PNG gagal");
  return png;
}

}  // namespace peloryx::clipboard
