#pragma once
// Waiting in tests: every wait is for something the code under test reports,
// and every wait has a limit.
#include <chrono>
#include <cstdint>
#include <functional>

namespace peloryx::testing {

using namespace std::chrono_literals;

// Waits until `condition` holds, checking every 20 ms, up to `limit`;
// answers whether it held. The limit only turns a fault into a failure: a
// busy machine may take many seconds for what takes milliseconds alone.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s);

// Waits until `counter` (a component's count of finished rounds) has grown
// by `more` from what it answers now: rounds that began after the call have
// ended, with every chance to act.
bool wait_for_rounds(const std::function<uint64_t()>& counter, uint64_t more,
                     std::chrono::milliseconds limit = 60s);

}  // namespace peloryx::testing
