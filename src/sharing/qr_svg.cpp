#include "sharing/qr_svg.hpp"

#include <qrencode.h>

#include <algorithm>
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
  std::unique_ptr<QRcode, QrFree> code(
      QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  if (!code || code->width <= 0) return {};

  constexpr int kQuiet = 4;
  const int n = code->width;
  const int module = std::max(1, (200 + (n + 2 * kQuiet) - 1) / (n + 2 * kQuiet));
  const std::string size = std::to_string(module * (n + 2 * kQuiet));
  const std::string m = std::to_string(module);

  std::string svg;
  svg.reserve(static_cast<size_t>(n) * static_cast<size_t>(n) * 6 + 400);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + size +
         "\" height=\"" + size + "\" viewBox=\"0 0 " + size + " " + size +
         "\" shape-rendering=\"crispEdges\">";
  svg += "<rect width=\"" + size + "\" height=\"" + size + "\" fill=\"#ffffff\"/>";
  svg += "<path fill=\"#000000\" d=\"";
  // One rectangle per horizontal run of dark modules keeps the path short.
  for (int y = 0; y < n; ++y) {
    int x = 0;
    while (x < n) {
      if ((code->data[y * n + x] & 1) == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < n && (code->data[y * n + x] & 1) != 0) ++x;
      const int width = (x - start) * module;
      svg += "M" + std::to_string((start + kQuiet) * module) + " " +
             std::to_string((y + kQuiet) * module) + "h" + std::to_string(width) + "v" + m + "h-" +
             std::to_string(width) + "z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace peloryx::sharing
