#include "shell/window_commands.hpp"

#include "core/errors.hpp"
#include "util/gui_thread.hpp"
#include "shell/shell.hpp"

namespace peloryx::shell {
namespace {

constexpr double kDefaultWidth = 210;
constexpr const char* kNoWindow = "Jendela utama tidak ditemukan";

Shell& calling_window(const WindowFinder& window) {
  Shell* shell = window ? window() : nullptr;
  if (!shell) throw CommandError(kNoWindow);
  return *shell;
}

std::vector<MonitorGeometry> monitors_or_error(std::optional<size_t>* primary) {
  try {
    return Shell::list_monitors(primary);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

Json resize_pelora(const WindowFinder& window, const core::CommandCall& call) {
  const double width = static_cast<double>(
      call.args.opt_u64("width").value_or(static_cast<uint64_t>(kDefaultWidth)));
  const double height = static_cast<double>(call.args.u64("height"));
  const double offset_x = static_cast<double>(call.args.opt_i64("offsetX").value_or(0));
  const double offset_y = static_cast<double>(call.args.opt_i64("offsetY").value_or(0));
  const auto target = call.args.opt_string("targetMonitor");
  return util::run_on_gui([&]() -> Json {
    Shell& shell = calling_window(window);
    std::optional<size_t> primary;
    const auto monitors = monitors_or_error(&primary);
    const auto chosen = choose_target_monitor(monitors, primary, target);
    if (!chosen) return nullptr;
    const MonitorGeometry& m = monitors[*chosen];
    shell.apply_placement(place_top_centre(
        m, to_physical_length(width, m.scale), to_physical_length(height, m.scale),
        to_physical_offset(offset_x, m.scale), to_physical_offset(offset_y, m.scale)));
    return nullptr;
  });
}

Json get_monitors(const core::CommandCall&) {
  return util::run_on_gui([]() -> Json {
    std::optional<size_t> primary;
    const auto monitors = monitors_or_error(&primary);
    return monitor_infos(monitors, primary);
  });
}

Json hide_window(const WindowFinder& window, const core::CommandCall&) {
  return util::run_on_gui([&window]() -> Json {
    calling_window(window).hide();
    return nullptr;
  });
}

}  // namespace

void bind_window_commands(core::CommandTable& commands, WindowFinder window) {
  commands.bind("resize_pelora",
                [window](const core::CommandCall& call) { return resize_pelora(window, call); });
  commands.bind("get_monitors", get_monitors);
  commands.bind("hide_window",
                [window](const core::CommandCall& call) { return hide_window(window, call); });
}

}  // namespace peloryx::shell
