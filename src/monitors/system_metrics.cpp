#include "monitors/system_metrics.hpp"

#include <charconv>
#include <cmath>

#include "util/numbers.hpp"
#include "util/unicode_case.hpp"

namespace peloryx::monitors {
namespace {

// A 32-bit float written with its own shortest digits (12.3 stays 12.3 and
// does not turn into 12.300000190734863 on the way through double).
Json float_value(float value) {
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
  metrics.os_name = "windows";
#endif
  return metrics;
}

Json to_json(const SystemMetrics& m) {
  Json j = Json::object();
  j["cpuUsage"] = float_value(m.cpu_usage);
  j["cpuBrand"] = m.cpu_brand;
  j["cpuCores"] = m.cpu_cores;
  j["cpuFrequencyMhz"] = m.cpu_frequency_mhz;
  j["cpuTemp"] = float_value(m.cpu_temp);
  j["ramUsedMb"] = m.ram_used_mb;
  j["ramTotalMb"] = m.ram_total_mb;
  j["ramPercent"] = float_value(m.ram_percent);
  j["diskName"] = m.disk_name;
  j["diskUsedGb"] = float_value(m.disk_used_gb);
  j["diskTotalGb"] = float_value(m.disk_total_gb);
  j["diskPercent"] = float_value(m.disk_percent);
  j["gpuName"] = m.gpu.name;
  j["gpuUsage"] = float_value(m.gpu.usage);
  j["gpuVramUsedMb"] = u64_value(m.gpu.vram_used_mb);
  j["gpuVramTotalMb"] = u64_value(m.gpu.vram_total_mb);
  j["gpuTemp"] = float_value(m.gpu.temp);
  j["uptimeSeconds"] = m.uptime_seconds;
  j["osName"] = m.os_name;
  j["hostName"] = m.host_name;
  j["netRxKbps"] = float_value(m.net_rx_kbps);
  j["netTxKbps"] = float_value(m.net_tx_kbps);
  return j;
}

bool is_virtual_interface(std::string_view name) {
  // Interface names may carry any text.
  const std::string lower = util::unicode_lower(name);
  if (lower == "lo" || lower.find("loopback") != std::string::npos) return true;
  for (const char* prefix : {"docker", "veth", "br-", "virbr", "tun", "tap", "wg", "tailscale"}) {
    if (lower.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace peloryx::monitors
