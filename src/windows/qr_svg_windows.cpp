// No QR encoder is built for Windows yet: the status carries no picture
// and the page shows the address and PIN alone.
#include "sharing/qr_svg.hpp"

namespace peloryx::sharing {

std::string render_qr_svg(std::string_view) { return {}; }

}  // namespace peloryx::sharing
