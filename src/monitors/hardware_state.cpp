/*
 * Holds the figures a hardware sample is built from and turns them into SystemMetrics.
 * make_hardware_state refreshes once and stores the interface byte sums and the instant as the
 * network rate base, so the first sample already has a span to measure. sample_hardware probes the
 * GPU under probe_mutex, then collects under mutex; sample_on_demand only tries mutex and answers
 * the last finished sample when it is taken. Each finished sample is copied into last_metrics
 * under last_mutex, which no file read holds.
 */
#include "monitors/hardware_state.hpp"

#include "monitors/metrics_rules.hpp"
#include "util/report.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

// Closer CPU refreshes than this measure noise; the previous figure stays.
constexpr auto kMinCpuInterval = std::chrono::milliseconds(200);

// With kept descriptors the bare path is used, which is right only because `kept` exists just for
// the real root; a fixture root reopens the joined path on every read.
std::optional<std::string> read_under(const HardwareState& s, std::string_view path) {
  if (s.kept) return s.kept->read(std::string(path));
  return read_text_file(under_root(s.sources.root, path));
}

void refresh_cpu(HardwareState& s, SteadyClock::time_point now) {
  const bool first = !s.cpu_times;
  // The first call always reads. A later one returns within 200 ms of the last read (refreshed at
  // 1000 ms, now 1150 ms: skipped, usage unchanged), but a clock that went backwards reads again.
  if (!first && now - s.cpu_refreshed < kMinCpuInterval && now >= s.cpu_refreshed) return;
  const ProcStat stat = parse_proc_stat(read_under(s, "/proc/stat").value_or(""));
  s.cpu_count = stat.cpu_count;
  if (stat.all) {
    // Usage needs two snapshots, so the first read only stores times and usage stays 0; without an
    // aggregate line, both the snapshot and the usage keep their old values.
    if (s.cpu_times) s.cpu_usage = cpu_usage_between(*s.cpu_times, *stat.all);
    s.cpu_times = stat.all;
  }
  s.cpu_refreshed = now;
  if (auto mhz = read_cpufreq_mhz(s.sources.root)) {
    s.cpu_frequency_mhz = *mhz;
  } else {
    // No cpufreq (virtual machines, many containers): the kernel's own
    // figure in cpuinfo.
    // Only the first processor's block is parsed; the rest is not read.
    const auto first = s.kept ? s.kept->read("/proc/cpuinfo", true)
                              : read_first_block(under_root(s.sources.root, "/proc/cpuinfo"));
    const CpuInfo info = parse_cpuinfo(first.value_or(""));
    // NaN fails both comparisons, so it becomes 0 like negative or huge values; 2400.7 becomes
    // 2400.
    s.cpu_frequency_mhz =
        info.mhz && *info.mhz >= 0 && *info.mhz < 1e12 ? static_cast<uint64_t>(*info.mhz) : 0;
  }
}

void refresh_disks(HardwareState& s) {
  // The || order means mounts_changed is asked only when a parsed table and kept files both exist;
  // otherwise the table is parsed again.
  if (!s.mounts || !s.kept || s.kept->mounts_changed("/proc/self/mounts")) {
    auto mounts = read_under(s, "/proc/self/mounts");
    if (!mounts) mounts = read_under(s, "/proc/mounts");
    s.mounts = parse_disk_mounts(mounts.value_or(""));
  }
  // The list is rebuilt every refresh because free space changes; mounts whose space query fails
  // are left out.
  s.disks.clear();
  for (const MountEntry& m : *s.mounts) {
    if (auto space = s.sources.disk_space(m.mount_point))
      s.disks.push_back({m.mount_point, *space});
  }
}

void remember(HardwareState& state, const SystemMetrics& metrics) {
  std::lock_guard lock(state.last_mutex);
  state.last_metrics = metrics;
}

}  // namespace

HardwareState::HardwareState(HardwareSources s) : sources(std::move(s)) {
  // An empty root counts as the real root, like "/".
  if (sources.root.empty() || sources.root == "/") kept = std::make_unique<KeptFiles>();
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
  const NetworkTotals sums = counted_network_totals(state->networks);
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
  // No per-CPU lines in /proc/stat hides the brand and clock behind placeholders as well.
  if (s.cpu_count == 0) {
    m.cpu_brand = "Processor";
    m.cpu_frequency_mhz = 0;
  } else {
    m.cpu_brand = s.cpu_brand.empty() ? "Processor" : s.cpu_brand;
    m.cpu_frequency_mhz = s.cpu_frequency_mhz;
  }
  m.cpu_temp = pick_cpu_temperature(s.components);

  fill_memory(m, s.memory);
  fill_disk(m, s.disks);

  m.gpu = s.gpu;

  // The base goes in as a copy and is written back, so the next sample measures its rates from
  // this one.
  NetworkRateBase base{s.last_sample, s.last_rx_bytes, s.last_tx_bytes};
  advance_network_rates(m, s.networks, s.sources.clock(), base);
  s.last_sample = base.last_sample;
  s.last_rx_bytes = base.last_rx_bytes;
  s.last_tx_bytes = base.last_tx_bytes;

  m.uptime_seconds = parse_uptime(read_under(s, "/proc/uptime").value_or("")).value_or(0);
  m.host_name = host_name_from_bytes(s.sources.host_name ? s.sources.host_name() : std::nullopt);
  m.os_name = read_os_name(s.sources.root);
  return m;
}

// The probe runs outside `mutex`, which is taken only to store the result, so on-demand samples
// never wait on an outside program.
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

// try_to_lock means a caller never waits for a sample in progress; it gets the last finished one.
SystemMetrics sample_on_demand(HardwareState& state) {
  std::unique_lock lock(state.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return latest_metrics(state);
  try {
    SystemMetrics metrics = collect_system_metrics(state);
    lock.unlock();
    remember(state, metrics);
    return metrics;
  } catch (...) {
    // Collecting never throws on its own: a fault, reported; the page gets
    // the latest sample.
    lock.unlock();
    util::report_unexpected("Sampel perangkat keras gagal", std::current_exception());
    return latest_metrics(state);
  }
}

SystemMetrics latest_metrics(HardwareState& state) {
  std::lock_guard lock(state.last_mutex);
  return state.last_metrics;
}

}  // namespace peloryx::monitors
