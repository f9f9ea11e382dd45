/*
 * Interruptible sleeps built on condition_variable_any's stop_token waits. A stop request wakes
 * the wait through its registered callback.
 */
#include "util/stoppable_sleep.hpp"

#include <condition_variable>
#include <mutex>

namespace peloryx::util {

bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The predicate is always false, so only the timeout or a stop ends the wait; the local mutex
  // exists only because the wait needs one.
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace peloryx::util
