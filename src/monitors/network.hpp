#pragma once
// Network monitor: follows the primary connection through NetworkManager
// on the system bus, sends "wifi" events on noticeable changes and alerts
// when the connection comes up or goes away.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "monitors/events.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

struct WifiInfo {
  std::string ssid;
  uint32_t strength = 0;
  bool is_connected = false;

  Json to_json() const;
  bool operator==(const WifiInfo&) const = default;
};

WifiInfo disconnected_reading();
WifiInfo ethernet_reading();

// The shown name from the connection's "Id" (null: unreadable).
std::string connection_name(GVariant* id);
// The strength from the access point's "Strength" (null: unreadable).
uint32_t access_point_strength(GVariant* strength);

struct NetworkMemory {
  std::optional<bool> previous_connected;
  std::optional<WifiInfo> last_sent;
};

struct NetworkDecision {
  bool send = false;
  std::optional<AlertPayload> alert;  // goes out after the event
};

NetworkDecision network_step(NetworkMemory& memory, const WifiInfo& reading);

struct NetworkMonitorOptions {
  std::chrono::milliseconds interval{5000};
  std::chrono::milliseconds reconnect_delay{5000};
  std::chrono::milliseconds call_timeout{2000};
  std::chrono::milliseconds connect_timeout{5000};
};

// Reads the current connection; the reads are those of one cycle. Nothing
// when NetworkManager is not on the bus: that is no reading at all.
std::optional<WifiInfo> read_network(GDBusConnection* conn, std::chrono::milliseconds timeout);

class NetworkMonitor {
 public:
  explicit NetworkMonitor(NetworkMonitorOptions options = {}) : m_options(options) {}
  ~NetworkMonitor() { stop(); }
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  void start();
  void stop();
  // Cycles finished so far (each one rests for the interval after it):
  // lets a caller see that readings were taken and nothing came of them.
  uint64_t completed_cycles() const { return m_cycles.load(); }

 private:
  void run(std::stop_token stop);
  // Counts a finished cycle and rests; false when the thread should end.
  bool rest(std::stop_token stop);

  NetworkMonitorOptions m_options;
  std::atomic<uint64_t> m_cycles{0};
  std::jthread m_thread;
};

}  // namespace peloryx::monitors
