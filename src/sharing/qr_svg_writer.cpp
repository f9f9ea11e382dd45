/*
 * Writes a module square as an SVG document. It draws a white square that includes a four-module
 * quiet zone, plus one black path in which each horizontal run of dark modules is one rectangle.
 */
#include <algorithm>
#include <string>

#include "sharing/qr_svg.hpp"

namespace peloryx::sharing {

std::string qr_svg_from_modules(const QrMatrix& code) {
  const int n = code.size;
  if (n <= 0) return {};
  constexpr int kQuiet = 4;
  // Module size is 200 divided by the side plus the quiet zone, rounded up, so the image is at
  // least 200 px. Side 21 gives 29 units of 7 px each, or 203 px.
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
      if (!code.dark(x, y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < n && code.dark(x, y)) ++x;
      const int width = (x - start) * module;
      // Each run is a closed rectangle: move to its top-left corner, go across its width, down one
      // module, then back.
      svg += "M" + std::to_string((start + kQuiet) * module) + " " +
             std::to_string((y + kQuiet) * module) + "h" + std::to_string(width) + "v" + m + "h-" +
             std::to_string(width) + "z";
    }
  }
  svg += "\"/></svg>";
  return svg;
}

}  // namespace peloryx::sharing
