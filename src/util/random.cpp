#include "util/random.hpp"

#ifdef _WIN32
// rand_s (the build asks for it with _CRT_RAND_S) draws from the system's
// cryptographic generator.
#include <stdlib.h>
#else
#include <sys/random.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace peloryx::util {

bool fill_random(void* out, std::size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  std::size_t done = 0;
#ifdef _WIN32
  while (done < size) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return false;
    const std::size_t n = std::min(sizeof value, size - done);
    std::memcpy(bytes + done, &value, n);
    done += n;
  }
#else
  while (done < size) {
    const ssize_t n = ::getrandom(bytes + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
#endif
  return true;
}

}  // namespace peloryx::util
