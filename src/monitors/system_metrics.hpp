#pragma once
// One hardware sample as the system tab sees it: the payload of the
// "hardware-metrics" event and the answer of get_system_metrics.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace peloryx::monitors {

// What the GPU step contributes to a sample.
struct GpuFields {
  std::string name = "GPU";
  std::optional<float> usage;
  std::optional<uint64_t> vram_used_mb;
  std::optional<uint64_t> vram_total_mb;
  std::optional<float> temp;

  bool operator==(const GpuFields&) const = default;
};

struct SystemMetrics {
  float cpu_usage = 0;
  std::string cpu_brand = "CPU";
  uint64_t cpu_cores = 1;
  uint64_t cpu_frequency_mhz = 0;
  std::optional<float> cpu_temp;
  uint64_t ram_used_mb = 0;
  uint64_t ram_total_mb = 1024;
  float ram_percent = 0;
  std::string disk_name = "/";
  float disk_used_gb = 0;
  float disk_total_gb = 1;
  float disk_percent = 0;
  GpuFields gpu;
  uint64_t uptime_seconds = 0;
  std::string os_name = "linux";
  std::string host_name = "Localhost";
  float net_rx_kbps = 0;
  float net_tx_kbps = 0;
};

// The record answered when no sample can be taken.
SystemMetrics build_default_metrics();

// The 22 keys in their fixed order; floats that are not finite become null.
Json to_json(const SystemMetrics& metrics);

// Loopback and virtual interfaces, left out of the network byte sums.
bool is_virtual_interface(std::string_view name);

}  // namespace peloryx::monitors
