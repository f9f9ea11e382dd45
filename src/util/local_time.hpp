#pragma once
// The local calendar time of an instant, thread-safe on every platform.
#include <ctime>

namespace peloryx::util {

inline std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace peloryx::util
