/*
 * Encodes text with libqrencode at level M in 8-bit mode, letting it choose the version, and
 * copies its module grid into a QrMatrix for the shared SVG writer.
 */
#include "sharing/qr_svg.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace peloryx::sharing {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string render_qr_svg(std::string_view text) {
  const std::string data(text);
  // The std::string copy supplies a null-terminated string; the deleter frees the code on every
  // return.
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code || code->width <= 0) return {};
  QrMatrix matrix{code->width, {}};
  const size_t count = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
  matrix.modules.resize(count);
  // Only the lowest bit of each library byte is kept as the module's colour.
  for (size_t i = 0; i < count; ++i) matrix.modules[i] = code->data[i] & 1;
  return qr_svg_from_modules(matrix);
}

}  // namespace peloryx::sharing
