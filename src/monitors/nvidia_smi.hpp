#pragma once
// The NVIDIA tool's query, the same on every platform: its figures while it
// works, else a fallback GPU name found once per process.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "monitors/system_metrics.hpp"
#include "util/process_runner.hpp"

namespace peloryx::monitors {

// What earlier probes learnt; lives in HardwareState.
struct GpuProbe {
  std::optional<bool> nvidia_smi_ok;       // none: never run; false: never again
  std::optional<std::string> lspci_cache;  // the fallback name once found
};

// The five fields from nvidia-smi's output; nothing when its first line is
// empty or has fewer than five fields.
std::optional<GpuFields> parse_nvidia_smi(std::string_view output);

// One GPU reading: nvidia-smi while it has not failed, else the cached
// fallback name (looked up through `find_fallback_name` the first time).
GpuFields sample_gpu_with(GpuProbe& probe, util::ProcessRunner* runner,
                          std::chrono::milliseconds timeout,
                          const std::function<std::string()>& find_fallback_name);

}  // namespace peloryx::monitors
