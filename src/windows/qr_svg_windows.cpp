// libqrencode does not build for this target, so the portable encoder draws
// the same picture here.
#include "sharing/qr_encoder.hpp"
#include "sharing/qr_svg.hpp"

namespace peloryx::sharing {

std::string render_qr_svg(std::string_view text) {
  const std::optional<QrMatrix> code = encode_qr(text);
  return code ? qr_svg_from_modules(*code) : std::string{};
}

}  // namespace peloryx::sharing
