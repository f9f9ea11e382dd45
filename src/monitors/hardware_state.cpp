#include "monitors/hardware_state.hpp"

#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

using std::chrono::duration;

// Closer CPU refreshes than this measure noise; the previous figure stays.
constexpr auto kMinCpuInterval = std::chrono::milliseconds(200);
constexpr float kMinRateSeconds = 0.1f;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr float kGiB = 1073741824.0f;

std::optional<std::string> read_under(const HardwareState& s, std::string_view path) {
  return read_text_file(under_root(s.sources.root, path));
}

void refresh_cpu(HardwareState& s, SteadyClock::time_point now) {
  const bool first = !s.cpu_times;
  if (!first && now - s.cpu_refreshed < kMinCpuInterval && now >= s.cpu_refreshed) return;
  const ProcStat stat = parse_proc_stat(read_under(s, "/proc/stat").value_or(""));
  s.cpu_count = stat.cpu_count;
  if (stat.all) {
    if (s.cpu_times) s.cpu_usage = cpu_usage_between(*s.cpu_times, *stat.all);
    s.cpu_times = stat.all;
  }
  s.cpu_refreshed = now;
  if (auto mhz = read_cpufreq_mhz(s.sources.root)) {
    s.cpu_frequency_mhz = *mhz;
  } else {
    // No cpufreq (virtual machines, many containers): the kernel's own
    // figure in cpuinfo.
    const CpuInfo info = parse_cpuinfo(read_under(s, "/proc/cpuinfo").value_or(""));
    s.cpu_frequency_mhz =
        info.mhz && *info.mhz >= 0 && *info.mhz < 1e12 ? static_cast<uint64_t>(*info.mhz) : 0;
  }
}

void refresh_disks(HardwareState& s) {
  auto mounts = read_under(s, "/proc/self/mounts");
  if (!mounts) mounts = read_under(s, "/proc/mounts");
  s.disks.clear();
  for (const MountEntry& m : parse_disk_mounts(mounts.value_or(""))) {
    if (auto space = s.sources.disk_space(m.mount_point))
      s.disks.push_back({m.mount_point, *space});
  }
}

const DiskInfo* choose_disk(const std::vector<DiskInfo>& disks) {
  for (const auto& d : disks) {
    const std::string lower = util::ascii_lower(util::lossy_utf8(d.mount_point));
    if (lower == "/" || lower == "c:" || lower == "c:\\") return &d;
  }
  return disks.empty() ? nullptr : &disks.front();
}

float rate_kbps(uint64_t now_bytes, uint64_t last_bytes, float seconds) {
  if (last_bytes == 0 || now_bytes < last_bytes) return 0;
  return static_cast<float>(now_bytes - last_bytes) / 1024.0f / seconds;
}

struct ByteSums {
  uint64_t rx = 0;
  uint64_t tx = 0;
};

ByteSums counted_sums(const std::vector<InterfaceCounters>& networks) {
  ByteSums sums;
  for (const auto& n : networks) {
    if (is_virtual_interface(n.name)) continue;
    sums.rx += n.rx_bytes;
    sums.tx += n.tx_bytes;
  }
  return sums;
}

void remember(HardwareState& state, const SystemMetrics& metrics) {
  std::lock_guard lock(state.last_mutex);
  state.last_metrics = metrics;
}

}  // namespace

HardwareState::HardwareState(HardwareSources s) : sources(std::move(s)) {
  const CpuInfo info = parse_cpuinfo(read_under(*this, "/proc/cpuinfo").value_or(""));
  cpu_brand = std::string(util::trim_unicode_whitespace(info.brand));
}

void HardwareState::refresh() {
  refresh_cpu(*this, sources.clock());
  memory = parse_meminfo(read_under(*this, "/proc/meminfo").value_or(""));
  refresh_disks(*this);
  components = read_hwmon_sensors(sources.root);
  networks = parse_net_dev(read_under(*this, "/proc/net/dev").value_or(""));
}

std::shared_ptr<HardwareState> make_hardware_state() {
  return make_hardware_state(HardwareSources{});
}

std::shared_ptr<HardwareState> make_hardware_state(HardwareSources sources) {
  auto state = std::make_shared<HardwareState>(std::move(sources));
  std::lock_guard lock(state->mutex);
  state->refresh();
  const ByteSums sums = counted_sums(state->networks);
  state->last_rx_bytes = sums.rx;
  state->last_tx_bytes = sums.tx;
  state->last_sample = state->sources.clock();
  return state;
}

SystemMetrics collect_system_metrics(HardwareState& s) {
  s.refresh();
  SystemMetrics m;

  m.cpu_usage = s.cpu_usage;
  m.cpu_cores = s.cpu_count;
  if (s.cpu_count == 0) {
    m.cpu_brand = "Processor";
    m.cpu_frequency_mhz = 0;
  } else {
    m.cpu_brand = s.cpu_brand.empty() ? "Processor" : s.cpu_brand;
    m.cpu_frequency_mhz = s.cpu_frequency_mhz;
  }
  m.cpu_temp = pick_cpu_temperature(s.components);

  const uint64_t total = s.memory.total;
  const uint64_t used = total > s.memory.available ? total - s.memory.available : 0;
  m.ram_used_mb = used / kMiB;
  m.ram_total_mb = total / kMiB;
  m.ram_percent = total == 0 ? 0.0f : static_cast<float>(used) / static_cast<float>(total) * 100.0f;

  if (const DiskInfo* disk = choose_disk(s.disks)) {
    m.disk_name = util::lossy_utf8(disk->mount_point);
    const DiskSpace& space = disk->space;
    m.disk_used_gb = space.available > space.total
                         ? 0.0f
                         : static_cast<float>(space.total - space.available) / kGiB;
    m.disk_total_gb = static_cast<float>(space.total) / kGiB;
    m.disk_percent = m.disk_total_gb == 0.0f ? 0.0f : m.disk_used_gb / m.disk_total_gb * 100.0f;
  } else {
    m.disk_name = "/";
    m.disk_used_gb = m.disk_total_gb = m.disk_percent = 0;
  }

  m.gpu = s.gpu;

  const SteadyClock::time_point now = s.sources.clock();
  float elapsed = duration<float>(now - s.last_sample).count();
  if (!(elapsed >= kMinRateSeconds)) elapsed = kMinRateSeconds;
  const ByteSums sums = counted_sums(s.networks);
  m.net_rx_kbps = rate_kbps(sums.rx, s.last_rx_bytes, elapsed);
  m.net_tx_kbps = rate_kbps(sums.tx, s.last_tx_bytes, elapsed);
  s.last_rx_bytes = sums.rx;
  s.last_tx_bytes = sums.tx;
  s.last_sample = now;

  m.uptime_seconds = parse_uptime(read_under(s, "/proc/uptime").value_or("")).value_or(0);
  m.host_name = host_name_from_bytes(s.sources.host_name ? s.sources.host_name() : std::nullopt);
  m.os_name = read_os_name(s.sources.root);
  return m;
}

void refresh_gpu_reading(HardwareState& state) {
  GpuFields reading;
  {
    std::lock_guard probe_lock(state.probe_mutex);
    const GpuEnvironment env{state.sources.runner, state.sources.root,
                             state.sources.program_timeout};
    reading = sample_gpu(state.probe, env);
  }
  std::lock_guard lock(state.mutex);
  state.gpu = std::move(reading);
}

SystemMetrics sample_hardware(HardwareState& state) {
  refresh_gpu_reading(state);
  SystemMetrics metrics;
  {
    std::lock_guard lock(state.mutex);
    metrics = collect_system_metrics(state);
  }
  remember(state, metrics);
  return metrics;
}

SystemMetrics sample_on_demand(HardwareState& state) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return latest_metrics(state);
  try {
    SystemMetrics metrics = collect_system_metrics(state);
    lock.unlock();
    remember(state, metrics);
    return metrics;
  } catch (const std::exception&) {
    lock.unlock();
    return latest_metrics(state);
  }
}

SystemMetrics latest_metrics(HardwareState& state) {
  std::lock_guard lock(state.last_mutex);
  return state.last_metrics;
}

}  // namespace peloryx::monitors
