#pragma once
// Sleeps of a background thread that end early when the thread is asked to
// stop.
#include <chrono>
#include <stop_token>

namespace peloryx::util {

// Sleeps for `duration` or until a stop is requested; answers false when
// the thread should end.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);
// The same, up to an instant.
bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

}  // namespace peloryx::util
