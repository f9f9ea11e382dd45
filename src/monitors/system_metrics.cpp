/*
 * Serializes SystemMetrics into a JSON object under the record's keys, writing floats with their
 * shortest digits and writing empty optionals or non-finite values as null. It also decides which
 * network interfaces count as virtual, so their bytes stay out of the network totals.
 */
#include "monitors/system_metrics.hpp"

#include <charconv>
#include <cmath>

#include "contract/records.hpp"
#include "util/numbers.hpp"
#include "util/unicode_case.hpp"

namespace peloryx::monitors {
namespace {

// A 32-bit float written with its own shortest digits (12.3 stays 12.3 and
// does not turn into 12.300000190734863 on the way through double).
Json float_value(float value) {
  // NaN and infinities become null, as does a failed formatting or parse.
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return nullptr;
  const auto parsed = util::parse_double(std::string_view(buf, static_cast<size_t>(end - buf)));
  return parsed ? Json(*parsed) : Json(nullptr);
}

Json float_value(const std::optional<float>& value) {
  return value ? float_value(*value) : Json(nullptr);
}

Json u64_value(const std::optional<uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

SystemMetrics build_default_metrics() {
  SystemMetrics metrics;
#ifdef _WIN32
  // Only Windows builds set os_name here; other builds keep the struct's default.
  metrics.os_name = "windows";
#endif
  return metrics;
}

Json to_json(const SystemMetrics& m) {
  namespace keys = core::record::system_metrics;
  Json j = Json::object();
  j[keys::kCpuUsage] = float_value(m.cpu_usage);
  j[keys::kCpuBrand] = m.cpu_brand;
  j[keys::kCpuCores] = m.cpu_cores;
  j[keys::kCpuFrequencyMhz] = m.cpu_frequency_mhz;
  j[keys::kCpuTemp] = float_value(m.cpu_temp);
  j[keys::kRamUsedMb] = m.ram_used_mb;
  j[keys::kRamTotalMb] = m.ram_total_mb;
  j[keys::kRamPercent] = float_value(m.ram_percent);
  j[keys::kDiskName] = m.disk_name;
  j[keys::kDiskUsedGb] = float_value(m.disk_used_gb);
  j[keys::kDiskTotalGb] = float_value(m.disk_total_gb);
  j[keys::kDiskPercent] = float_value(m.disk_percent);
  j[keys::kGpuName] = m.gpu.name;
  j[keys::kGpuUsage] = float_value(m.gpu.usage);
  j[keys::kGpuVramUsedMb] = u64_value(m.gpu.vram_used_mb);
  j[keys::kGpuVramTotalMb] = u64_value(m.gpu.vram_total_mb);
  j[keys::kGpuTemp] = float_value(m.gpu.temp);
  j[keys::kUptimeSeconds] = m.uptime_seconds;
  j[keys::kOsName] = m.os_name;
  j[keys::kHostName] = m.host_name;
  j[keys::kNetRxKbps] = float_value(m.net_rx_kbps);
  j[keys::kNetTxKbps] = float_value(m.net_tx_kbps);
  return j;
}

bool is_virtual_interface(std::string_view name) {
  // Interface names may carry any text.
  const std::string lower = util::unicode_lower(name);
  // "lo" must match whole and "loopback" may appear anywhere; the prefixes below match only at the
  // start, so "wg0" is virtual but "mywg" is not.
  if (lower == "lo" || lower.find("loopback") != std::string::npos) return true;
  for (const char* prefix : {"docker", "veth", "br-", "virbr", "tun", "tap", "wg", "tailscale"}) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace peloryx::monitors
