#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace peloryx::sharing {

// A QR symbol as its square of modules, row by row; 1 is dark.
struct QrMatrix {
  int size = 0;
  std::vector<uint8_t> modules;

  bool dark(int x, int y) const { return modules[static_cast<size_t>(y * size + x)] != 0; }
};

// `text` as one byte-mode segment at error correction level M, in the
// smallest version that holds it. With `mask` in 0..7 that mask is used;
// otherwise the one with the lowest penalty. Nothing when the text does not
// fit in version 40.
std::optional<QrMatrix> encode_qr(std::string_view text, int mask = -1);

}  // namespace peloryx::sharing
