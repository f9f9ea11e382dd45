#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace peloryx::sharing {

struct ProbeTarget {
  std::string address;  // dotted IPv4
  uint16_t port = 80;
};

// The outside hosts whose route names the desktop's LAN address.
const std::vector<ProbeTarget>& default_probe_targets();

// The local address the system would use to reach the first target that has
// a route, skipping "0.0.0.0" and "127.0.0.1"; "127.0.0.1" when none does.
// A UDP connect only picks the route: no packet is sent.
std::string find_lan_address(const std::vector<ProbeTarget>& targets);

}  // namespace peloryx::sharing
