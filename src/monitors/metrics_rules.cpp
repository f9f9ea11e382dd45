/*
 * Turns raw hardware readings into SystemMetrics fields. It picks one CPU temperature sensor and
 * one disk, and derives memory and disk usage with guards against underflow and division by zero.
 * It also converts byte counters into network rates. advance_network_rates is the only stateful
 * step: the caller keeps a NetworkRateBase between calls, and each call both reads and replaces
 * it.
 */
#include "monitors/metrics_rules.hpp"

#include <string>

#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

constexpr float kMinRateSeconds = 0.1f;
constexpr uint64_t kMiB = 1024 * 1024;
constexpr float kGiB = 1073741824.0f;

// Yields 0 when there is no base yet (last_bytes 0) or the counter went back, so a reset never
// shows a huge rate. For example, 2,048,000 more bytes over 2 s gives 2048000 / 1024 / 2 = 1000.
float rate_kbps(uint64_t now_bytes, uint64_t last_bytes, float seconds) {
  if (last_bytes == 0 || now_bytes < last_bytes) return 0;
  return static_cast<float>(now_bytes - last_bytes) / 1024.0f / seconds;
}

}  // namespace

// Returns the first sensor whose lowercased label contains any key and whose reading lies strictly
// between 0 and 130. A matching sensor with no reading or an out-of-range one is skipped, and the
// search goes on.
std::optional<float> pick_cpu_temperature(const std::vector<Sensor>& sensors) {
  for (const auto& s : sensors) {
    const std::string label = util::ascii_lower(s.label);
    bool cpu_like = false;
    for (const char* key : {"cpu", "core", "k10temp", "tctl", "package"}) {
      if (label.find(key) != std::string::npos) cpu_like = true;
    }
    if (!cpu_like || !s.celsius) continue;
    const float t = *s.celsius;
    if (t > 0.0f && t < 130.0f) return t;
  }
  return std::nullopt;
}

// The returned pointer points into `disks` and is valid only while that vector is unchanged.
const DiskInfo* choose_disk(const std::vector<DiskInfo>& disks) {
  for (const auto& d : disks) {
    const std::string lower = util::ascii_lower(util::lossy_utf8(d.mount_point));
    if (lower == "/" || lower == "c:" || lower == "c:\\") return &d;
  }
  return disks.empty() ? nullptr : &disks.front();
}

void fill_memory(SystemMetrics& m, const MemoryInfo& memory) {
  const uint64_t total = memory.total;
  const uint64_t used = total > memory.available ? total - memory.available : 0;
  m.ram_used_mb = used / kMiB;
  m.ram_total_mb = total / kMiB;
  m.ram_percent = total == 0 ? 0.0f : static_cast<float>(used) / static_cast<float>(total) * 100.0f;
}

void fill_disk(SystemMetrics& m, const std::vector<DiskInfo>& disks) {
  if (const DiskInfo* disk = choose_disk(disks)) {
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
}

NetworkTotals counted_network_totals(const std::vector<InterfaceCounters>& networks) {
  NetworkTotals sums;
  for (const auto& n : networks) {
    if (is_virtual_interface(n.name)) continue;
    sums.rx += n.rx_bytes;
    sums.tx += n.tx_bytes;
  }
  return sums;
}

void advance_network_rates(SystemMetrics& m, const std::vector<InterfaceCounters>& networks,
                           std::chrono::steady_clock::time_point now, NetworkRateBase& base) {
  float elapsed = std::chrono::duration<float>(now - base.last_sample).count();
  if (!(elapsed >= kMinRateSeconds)) elapsed = kMinRateSeconds;
  const NetworkTotals sums = counted_network_totals(networks);
  m.net_rx_kbps = rate_kbps(sums.rx, base.last_rx_bytes, elapsed);
  m.net_tx_kbps = rate_kbps(sums.tx, base.last_tx_bytes, elapsed);
  base.last_rx_bytes = sums.rx;
  base.last_tx_bytes = sums.tx;
  base.last_sample = now;
}

}  // namespace peloryx::monitors
