#include "sharing/sharing_state.hpp"

namespace peloryx::sharing {

Json SharingStatus::to_json() const {
  Json j = Json::object();
  j["isRunning"] = is_running;
  j["ipAddress"] = ip_address;
  j["port"] = port;
  j["token"] = token;
  j["url"] = url;
  j["qrSvg"] = qr_svg;
  j["connectedDevices"] = connected_devices;
  return j;
}

std::shared_ptr<SharingState> make_sharing_state() { return std::make_shared<SharingState>(); }

SharingStatus current_status(SharingState& state) {
  std::lock_guard lock(state.status_mutex);
  SharingStatus status = state.status;
  status.connected_devices = state.active_requests.load();
  return status;
}

void shutdown_sharing_server(SharingState& state) {
  state.running = false;
  state.active_requests = 0;
  std::lock_guard lock(state.status_mutex);
  state.status.is_running = false;
  state.status.connected_devices = 0;
}

}  // namespace peloryx::sharing
