#pragma once
// The LAN sharing server's state and its start, status and stop operations.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/database.hpp"
#include "sharing/lan_address.hpp"
#include "util/json.hpp"

namespace peloryx::sharing {

class HttpServer;

struct SharingStatus {
  bool is_running = false;
  std::string ip_address = "127.0.0.1";
  uint16_t port = 4242;
  std::string token;  // the PIN
  std::string url;
  std::string qr_svg;
  uint64_t connected_devices = 0;

  Json to_json() const;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// Knobs a run copies at its start. The defaults are the product's; tests
// point the address probe at loopback, shrink the upload limit and drive
// the attempt limiter's clock.
struct SharingOptions {
  std::vector<ProbeTarget> probe_targets = default_probe_targets();
  uint64_t upload_limit = 524'288'000;
  SteadyClock clock;  // steady_clock::now when empty
  // A kept-alive connection waits this long for its next request.
  std::chrono::milliseconds idle_timeout{15'000};
  // A new connection must start its request within this.
  std::chrono::milliseconds first_byte_timeout{5'000};
  // From its first byte, a request must have arrived whole (head, and the
  // login body) within this, unless it presents the session.
  std::chrono::milliseconds request_timeout{10'000};
  std::chrono::milliseconds io_timeout{30'000};
  // How many connections may be open at once (see Room); 0: as many as the
  // process's descriptors allow.
  std::size_t room = 0;
};

struct SharingState {
  std::mutex status_mutex;
  SharingStatus status;
  std::atomic<bool> running{false};
  // Distinct addresses that logged in during the current run.
  std::atomic<uint64_t> connected_devices{0};
  std::mutex devices_mutex;
  std::unordered_set<std::string> device_addresses;
  std::mutex server_mutex;
  std::shared_ptr<HttpServer> server;

  std::mutex options_mutex;
  SharingOptions options;
};

std::shared_ptr<SharingState> make_sharing_state();

// The stored status with the live count of logged-in devices.
SharingStatus current_status(SharingState& state);

// Stops any running server, then binds the first free port from `port`
// (4242 when absent; at most 15 ports, never 65535 or above), draws a new
// PIN and session token and starts the run's thread. Throws CommandError
// when no port binds.
SharingStatus start_sharing_server(const std::shared_ptr<SharingState>& state,
                                   const core::DbHandle& db, std::optional<uint16_t> port);

// Clears the running flag, wakes the server so its loop ends, forgets the
// run's devices and marks the status stopped; address, port, PIN, URL and
// QR code keep their last values. Never fails and never waits.
void shutdown_sharing_server(SharingState& state);

}  // namespace peloryx::sharing
