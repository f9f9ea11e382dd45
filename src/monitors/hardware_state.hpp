#pragma once
// The sampler state behind the system metrics, shared by the hardware
// thread and get_system_metrics.
#include <memory>
#include <mutex>

namespace peloryx::monitors {

struct HardwareState {
  std::mutex mutex;
};

std::shared_ptr<HardwareState> make_hardware_state();

}  // namespace peloryx::monitors
