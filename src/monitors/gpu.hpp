#pragma once
// Names the GPU and, where the NVIDIA tool works, reads its load, memory
// and temperature. The fallback name is looked up once per process.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "monitors/nvidia_smi.hpp"
#include "monitors/system_metrics.hpp"
#include "util/process_runner.hpp"

namespace peloryx::monitors {

struct GpuEnvironment {
  util::ProcessRunner* runner = nullptr;
  std::string root = "/";  // for /sys/class/drm
  std::chrono::milliseconds program_timeout{3000};
};

// The display controller named by lspci's listing; nothing when no line
// names one or the first that does gives an empty text.
std::optional<std::string> parse_lspci(std::string_view output);

// "Intel Graphics", "AMD Radeon Graphics", "NVIDIA Graphics" or "GPU (x)".
std::string gpu_name_for_driver(std::string_view driver);

// The driver of the first /sys/class/drm entry whose device names one.
std::optional<std::string> find_drm_driver(const std::string& root);

// lspci, then the DRM drivers, then "Integrated Graphics".
std::string find_fallback_gpu_name(const GpuEnvironment& env);

// One GPU reading; may run nvidia-smi (while it works) and, once, lspci.
GpuFields sample_gpu(GpuProbe& probe, const GpuEnvironment& env);

}  // namespace peloryx::monitors
