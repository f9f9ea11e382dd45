#pragma once
// The LAN sharing server's state as the commands report it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "util/json.hpp"

namespace peloryx::sharing {

struct SharingStatus {
  bool is_running = false;
  std::string ip_address = "127.0.0.1";
  uint16_t port = 4242;
  std::string token;
  std::string url;
  std::string qr_svg;
  uint64_t connected_devices = 0;

  Json to_json() const;
};

struct SharingState {
  std::mutex status_mutex;
  SharingStatus status;
  std::atomic<bool> running{false};
  std::atomic<uint64_t> active_requests{0};
};

std::shared_ptr<SharingState> make_sharing_state();

// Current status with the live count of requests being handled.
SharingStatus current_status(SharingState& state);

// Stops a running server; keeps address, port, PIN, URL and QR code. Never
// fails and does nothing harmful when no server runs.
void shutdown_sharing_server(SharingState& state);

}  // namespace peloryx::sharing
