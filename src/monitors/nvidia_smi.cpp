/*
 * Reads GPU figures by running nvidia-smi and parsing its CSV answer. A GpuProbe kept by the
 * caller remembers across calls whether the tool works and what fallback name was found, so a tool
 * that failed is not run again.
 */
#include "monitors/nvidia_smi.hpp"

#include <vector>

#include "monitors/hardware_text.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

const std::vector<std::string> kNvidiaSmiCommand = {
    "nvidia-smi", "--query-gpu=name,utilization.gpu,memory.used,memory.total,temperature.gpu",
    "--format=csv,noheader,nounits"};

// nvidia-smi answers one line per GPU.
constexpr size_t kMaxOutput = 256 * 1024;

}  // namespace

std::optional<GpuFields> parse_nvidia_smi(std::string_view output) {
  const std::string text = util::lossy_utf8(output);
  const size_t feed = text.find('\n');
  std::string_view line = std::string_view(text).substr(0, feed);
  if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  std::vector<std::string_view> fields;
  // Splits on every comma, trims each field and ignores fields past the fifth. "GPU A, 35, 1024,
  // 8192, 60" gives the name "GPU A", usage from "35", VRAM from "1024" and "8192", and
  // temperature from "60".
  for (;;) {
    const size_t comma = line.find(',');
    fields.push_back(util::trim_unicode_whitespace(line.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  if (fields.size() < 5) return std::nullopt;
  GpuFields gpu;
  gpu.name = std::string(fields[0]);
  gpu.usage = parse_decimal_f32(fields[1]);
  gpu.vram_used_mb = parse_unsigned(fields[2]);
  gpu.vram_total_mb = parse_unsigned(fields[3]);
  gpu.temp = parse_decimal_f32(fields[4]);
  return gpu;
}

GpuFields sample_gpu_with(GpuProbe& probe, util::ProcessRunner* runner,
                          std::chrono::milliseconds timeout,
                          const std::function<std::string()>& find_fallback_name) {
  if (probe.nvidia_smi_ok != false) {
    const util::ProcessResult smi =
        runner ? runner->run(kNvidiaSmiCommand, {timeout, kMaxOutput}) : util::ProcessResult{};
    // One failed run sets the flag to false, and no later call runs the tool. A successful run
    // with unparseable output keeps the tool enabled but returns the fallback this time.
    probe.nvidia_smi_ok = smi.succeeded();
    if (smi.succeeded()) {
      if (auto fields = parse_nvidia_smi(smi.out)) return *fields;
    }
  }
  // The lookup happens once and later calls reuse the cached name; every field other than the name
  // stays at its default.
  if (!probe.lspci_cache) probe.lspci_cache = find_fallback_name();
  GpuFields fallback;
  fallback.name = *probe.lspci_cache;
  return fallback;
}

}  // namespace peloryx::monitors
