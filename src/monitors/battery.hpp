#pragma once
// Battery monitor: follows the laptop battery through UPower on the system
// bus, sends "battery" events when the level or charging state changes and
// alerts when the charger is plugged in or pulled out.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "monitors/events.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

inline constexpr const char* kDisplayDevicePath = "/org/freedesktop/UPower/devices/DisplayDevice";

struct BatteryInfo {
  uint32_t percentage = 0;
  bool is_charging = false;
  double health = 100.0;
  uint32_t cycles = 0;
  // False when UPower says no battery is there (a desktop's display device),
  // or when there is no UPower to ask.
  bool is_present = true;

  Json to_json() const;
};

// What a machine without a battery reports: the display device of a UPower
// that holds only a mains adapter, and the same when UPower is not there.
inline BatteryInfo no_battery_info() {
  return BatteryInfo{0, false, 100.0, 0, false};
}

// Conversions of UPower values; a null value stands for a failed read.
uint32_t battery_percentage(GVariant* percentage);
bool battery_is_charging(GVariant* state);
double battery_health(GVariant* capacity);
uint32_t battery_cycles(GVariant* cycle_count);
// Only an explicit false counts as absent: a device that cannot tell is
// taken to be the battery it was chosen as.
bool battery_is_present(GVariant* is_present);
// The first path containing "battery_", else the display device. Nothing
// stands for a failed or malformed EnumerateDevices reply.
std::string choose_battery_device(const std::optional<std::vector<std::string>>& paths);

// What the monitor remembers while one bus connection lasts.
struct BatteryMemory {
  std::optional<bool> previous_charging;
  std::optional<bool> last_sent_charging;
  std::optional<uint32_t> last_sent_percentage;
};

struct BatteryDecision {
  std::optional<AlertPayload> alert;  // goes out before the event
  bool send = false;
};

// One cycle's decision from this cycle's level and charging state.
BatteryDecision battery_step(BatteryMemory& memory, uint32_t percentage, bool charging);

struct BatteryMonitorOptions {
  std::chrono::milliseconds interval{3000};
  std::chrono::milliseconds reconnect_delay{5000};
  std::chrono::milliseconds call_timeout{2000};
  std::chrono::milliseconds connect_timeout{5000};
};

class BatteryMonitor {
 public:
  explicit BatteryMonitor(BatteryMonitorOptions options = {}) : m_options(options) {}
  ~BatteryMonitor() { stop(); }
  BatteryMonitor(const BatteryMonitor&) = delete;
  BatteryMonitor& operator=(const BatteryMonitor&) = delete;

  void start();
  void stop();
  // Cycles finished so far (each one rests for the interval after it):
  // lets a caller see that readings were taken and nothing came of them.
  uint64_t completed_cycles() const { return m_cycles.load(); }

 private:
  void run(std::stop_token stop);
  // Runs cycles on one connection; answers when the connection is gone.
  // `told_no_battery` says that the last word sent was that there is no
  // battery (no bus, or no UPower on it), so it is not said again.
  void monitor_connection(std::stop_token stop, GDBusConnection* conn, bool& told_no_battery);

  // Counts a finished cycle and rests; false when the thread should end.
  bool rest(std::stop_token stop);

  BatteryMonitorOptions m_options;
  std::atomic<uint64_t> m_cycles{0};
  std::jthread m_thread;
};

}  // namespace peloryx::monitors
