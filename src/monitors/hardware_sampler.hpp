#pragma once
// The hardware thread: a sample every interval, sent to the page as
// "hardware-metrics".
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "contract/event_names.hpp"
#include "monitors/hardware_platform.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

inline constexpr const char* kHardwareMetricsEvent = core::event::kHardwareMetrics;
inline constexpr std::chrono::milliseconds kHardwareInterval{2000};

class HardwareSampler {
 public:
  using Emit = std::function<void(const Json&)>;

  // Starts the thread. Its first probe of the GPU runs at once (so the
  // answers on demand have a GPU reading early); the first sample and event
  // come one interval later.
  HardwareSampler(std::shared_ptr<HardwareState> state, std::chrono::milliseconds interval,
                  Emit emit);
  ~HardwareSampler();  // stops and joins
  HardwareSampler(const HardwareSampler&) = delete;
  HardwareSampler& operator=(const HardwareSampler&) = delete;

 private:
  void run(std::stop_token stop);
  // Sleeps one interval; false when asked to stop.
  bool sleep(std::stop_token& stop);

  std::shared_ptr<HardwareState> m_state;
  std::chrono::milliseconds m_interval;
  Emit m_emit;
  std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::jthread m_thread;  // last: starts after the members above exist
};

}  // namespace peloryx::monitors
