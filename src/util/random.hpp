#pragma once
// Bytes from the system's cryptographic random source.
#include <cstddef>

namespace peloryx::util {

// Fills `size` bytes; false when the source fails (the bytes are then
// partly written and must not be used).
bool fill_random(void* out, std::size_t size);

}  // namespace peloryx::util
