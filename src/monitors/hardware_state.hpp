#pragma once
// The sampler state behind the system metrics, shared by the hardware
// thread and get_system_metrics.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "monitors/gpu.hpp"
#include "monitors/hardware_platform.hpp"
#include "monitors/hardware_readers.hpp"
#include "monitors/system_metrics.hpp"
#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace peloryx::monitors {

using SteadyClock = std::chrono::steady_clock;

// Where the figures come from; tests point these at fixtures and fakes.
struct HardwareSources {
  std::string root = "/";  // holds proc/, sys/ and etc/
  std::function<SteadyClock::time_point()> clock = [] { return SteadyClock::now(); };
  std::function<std::optional<DiskSpace>(const std::string&)> disk_space = statvfs_space;
  std::function<std::optional<std::string>()> host_name = system_host_name;
  util::ProcessRunner* runner = &util::system_process_runner();
  std::chrono::milliseconds program_timeout{3000};
};

struct HardwareState {
  explicit HardwareState(HardwareSources sources);

  // Guards the sampler fields below (not the probe nor the last sample).
  // Held only for file reads, never while an outside program runs.
  std::mutex mutex;
  HardwareSources sources;

  // CPU and memory.
  std::string cpu_brand;
  uint64_t cpu_count = 0;
  uint64_t cpu_frequency_mhz = 0;
  std::optional<CpuTimes> cpu_times;
  SteadyClock::time_point cpu_refreshed{};
  float cpu_usage = 0;
  MemoryInfo memory;
  // Disks, temperature sensors and interfaces as of the last refresh.
  std::vector<DiskInfo> disks;
  // The storage mounts behind `disks`, parsed again only when the mount
  // table changed (or every time, for a fixture root).
  std::optional<std::vector<MountEntry>> mounts;
  std::vector<Sensor> components;
  std::vector<InterfaceCounters> networks;
  // Network rate base.
  SteadyClock::time_point last_sample{};
  uint64_t last_rx_bytes = 0;
  uint64_t last_tx_bytes = 0;
  // The latest GPU reading; every sample reports it.
  GpuFields gpu;

  // Held while nvidia-smi or lspci run; only the hardware thread probes.
  std::mutex probe_mutex;
  GpuProbe probe;

  // The latest finished sample, answered when the sampler is busy.
  std::mutex last_mutex;
  SystemMetrics last_metrics = build_default_metrics();

  // The kernel tables, kept open when `sources.root` is the real root.
  std::unique_ptr<KeptFiles> kept;

  // Re-reads CPU, memory, disks, sensors and interfaces (no byte sums).
  void refresh();
};

// The state with its first CPU snapshot, interface sums and instant, read
// from `sources`.
std::shared_ptr<HardwareState> make_hardware_state(HardwareSources sources);

// One sample from the state, which the caller holds locked through
// `state.mutex`. Advances the CPU snapshot and the network rate base; the
// GPU fields are the latest probe's.
SystemMetrics collect_system_metrics(HardwareState& state);

SystemMetrics latest_metrics(HardwareState& state);

}  // namespace peloryx::monitors
