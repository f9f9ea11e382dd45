/*
 * Polls a condition until it holds or a limit passes. wait_for_rounds builds on this, fixing its
 * target count once, at the call.
 */
#include "support/wait.hpp"

#include <thread>

namespace peloryx::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    // Checked after the condition, so a limit of zero still tests it once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

bool wait_for_rounds(const std::function<uint64_t()>& counter, uint64_t more,
                     std::chrono::milliseconds limit) {
  // For example, counter 5 and more 2 give target 7.
  const uint64_t target = counter() + more;
  return eventually([&] { return counter() >= target; }, limit);
}

}  // namespace peloryx::testing
