#pragma once
// Base64 for the page's pasted images and thumbnails (util's codec).
#include "util/base64.hpp"

namespace peloryx::clipboard {

using util::base64_decode;
using util::base64_encode;

}  // namespace peloryx::clipboard
