#pragma once
// One hardware sample on Windows: the system's own figures for CPU, memory,
// disks, interfaces, uptime and host name, nvidia-smi while it works, and
// the adapter's name from a hidden PowerShell query (once) when it does not.
// The figures become a record by the same rules as on Linux.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitors/hardware_platform.hpp"
#include "monitors/hardware_readers.hpp"
#include "monitors/metrics_rules.hpp"
#include "monitors/nvidia_smi.hpp"
#include "monitors/system_metrics.hpp"
#include "util/process_runner.hpp"

namespace peloryx::windows {

// What one refresh of the system's figures gives.
struct WindowsReadings {
  std::string cpu_brand;
  uint64_t cpu_count = 0;
  uint64_t cpu_mhz = 0;
  // Busy and total CPU time at the previous refresh, and the usage between.
  std::optional<std::pair<uint64_t, uint64_t>> cpu_times;
  float cpu_usage = 0;
  std::chrono::steady_clock::time_point cpu_refreshed{};
  monitors::MemoryInfo memory;
  std::vector<monitors::DiskInfo> disks;     // fixed and removable drives, "C:\" form
  std::vector<monitors::Sensor> components;  // none readable without WMI rights
  std::vector<monitors::InterfaceCounters> networks;
  uint64_t uptime_ms = 0;
  std::optional<std::string> host_name;
};

// Refreshes CPU usage, memory, disks, sensors and interfaces, in that order.
void refresh_windows_readings(WindowsReadings& readings);

struct WindowsHardwareState {
  using Clock = std::chrono::steady_clock;
  std::function<void(WindowsReadings&)> refresh = refresh_windows_readings;
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
  util::ProcessRunner* runner = &util::system_process_runner();
  std::chrono::milliseconds program_timeout{10000};

  std::mutex mutex;  // held by the caller for a whole sample
  WindowsReadings readings;
  monitors::NetworkRateBase network;
  monitors::GpuProbe probe;  // nvidia_smi_ok, and the adapter name in lspci_cache

  std::mutex last_mutex;
  monitors::SystemMetrics last_metrics = monitors::build_default_metrics();
};

// The state with its first refresh: interface totals and the instant are
// the first rate base.
std::shared_ptr<WindowsHardwareState> make_windows_hardware_state();
void start_windows_hardware_state(WindowsHardwareState& state);

// One sample; the caller holds `state.mutex`. Never fails.
monitors::SystemMetrics collect_system_metrics_windows(WindowsHardwareState& state);

// One row of the system's interface table, as far as counting needs it.
struct InterfaceRow {
  std::string alias;
  uint64_t in_octets = 0;
  uint64_t out_octets = 0;
  bool filter = false;  // a filter module stacked on an adapter
};
// One entry per adapter: the filter modules stacked on an adapter (packet
// schedulers, firewall and capture filters) list its traffic again.
std::vector<monitors::InterfaceCounters> adapter_counters(const std::vector<InterfaceRow>& rows);

// The first line of PowerShell's answer that is not blank, trimmed.
std::optional<std::string> parse_video_controller_name(std::string_view output);

}  // namespace peloryx::windows

namespace peloryx::monitors {

// The state behind the hardware thread and get_system_metrics on Windows.
struct HardwareState : windows::WindowsHardwareState {};

}  // namespace peloryx::monitors
