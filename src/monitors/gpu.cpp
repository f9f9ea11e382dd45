/*
 * Names the GPU when no better name is known and passes the sampling itself on: sample_gpu gives
 * sample_gpu_with the probe, the runner, the timeout and a lambda that calls
 * find_fallback_gpu_name. That lookup tries the lspci listing first, then the driver named in a
 * /sys/class/drm device's uevent, then the fixed text "Integrated Graphics". Outside programs run
 * through the environment's runner with its timeout and an output cap of 256 KiB.
 */
#include "monitors/gpu.hpp"

#include <dirent.h>

#include <cstring>
#include <vector>

#include "monitors/hardware_readers.hpp"
#include "monitors/hardware_text.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

// An lspci listing is a few KiB; nvidia-smi's answer one line per GPU.
constexpr size_t kMaxProgramOutput = 256 * 1024;

util::ProcessResult run_program(const GpuEnvironment& env, const std::vector<std::string>& argv) {
  // With no runner set, an empty ProcessResult comes back and nothing is run.
  if (!env.runner) return {};
  return env.runner->run(argv, {env.program_timeout, kMaxProgramOutput});
}

}  // namespace

std::optional<std::string> parse_lspci(std::string_view output) {
  const std::string text = util::lossy_utf8(output);
  for (std::string_view line : split_lines(text)) {
    const bool display = line.find("VGA compatible controller") != std::string_view::npos ||
                         line.find("3D controller") != std::string_view::npos ||
                         line.find("Display controller") != std::string_view::npos;
    // The name starts after the first ": ", so "00:02.0 VGA compatible controller: Acme X1" gives
    // "Acme X1"; the bus address holds ':' but no ": ".
    const size_t sep = line.find(": ");
    if (!display || sep == std::string_view::npos) continue;
    std::string_view name = line.substr(sep + 2);
    // A second ": " in the rest moves the name past it, so "Vendor: Model" leaves "Model".
    if (const size_t again = name.find(": "); again != std::string_view::npos) {
      name = name.substr(again + 2);
    }
    name = util::trim_unicode_whitespace(name);
    // Only the first display line counts: if its name trims to nothing, later display lines are
    // not tried.
    if (name.empty()) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

std::string gpu_name_for_driver(std::string_view driver) {
  if (driver == "xe" || driver == "i915") return "Intel Graphics";
  if (driver == "amdgpu" || driver == "radeon") return "AMD Radeon Graphics";
  if (driver == "nvidia" || driver == "nouveau") return "NVIDIA Graphics";
  return "GPU (" + std::string(driver) + ")";
}

std::optional<std::string> find_drm_driver(const std::string& root) {
  const std::string base = under_root(root, "/sys/class/drm");
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> entries;
  // Entries come in readdir order, unsorted, so with several cards whichever is listed first and
  // has a driver wins.
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  for (const auto& name : entries) {
    const auto uevent = read_text_file(base + "/" + name + "/device/uevent");
    // Entries without a readable device/uevent, or with one that is not valid UTF-8, are skipped.
    if (!uevent || !util::is_valid_utf8(*uevent)) continue;
    for (std::string_view line : split_lines(*uevent)) {
      // "DRIVER=i915" yields "i915", which gpu_name_for_driver turns into "Intel Graphics".
      if (line.rfind("DRIVER=", 0) == 0) return std::string(line.substr(7));
    }
  }
  return std::nullopt;
}

std::string find_fallback_gpu_name(const GpuEnvironment& env) {
  const util::ProcessResult lspci = run_program(env, {"lspci"});
  if (lspci.succeeded()) {
    if (auto name = parse_lspci(lspci.out)) return *name;
  }
  if (auto driver = find_drm_driver(env.root)) return gpu_name_for_driver(*driver);
  return "Integrated Graphics";
}

GpuFields sample_gpu(GpuProbe& probe, const GpuEnvironment& env) {
  return sample_gpu_with(probe, env.runner, env.program_timeout,
                         [&] { return find_fallback_gpu_name(env); });
}

}  // namespace peloryx::monitors
