/*
 * Binds the window commands to a command table and places the window for the setup step. Each
 * command body runs through util::run_on_gui and reaches the window and monitors only through the
 * WindowFinder and MonitorSource seams. Any failure from those seams comes out as a CommandError.
 * resize_pelora reads its arguments before the hop, then centres the window at the top of the
 * chosen monitor, converting logical sizes to physical pixels with that monitor's scale.
 */
#include "shell/window_commands.hpp"

#include <exception>

#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "util/gui_thread.hpp"

namespace peloryx::shell {
namespace {

// Logical width used when a resize call gives no width.
constexpr double kDefaultWidth = 210;
constexpr const char* kNoWindow = "Jendela utama tidak ditemukan";

// Base size of the window before the page asks for its own, in logical pixels.
constexpr double kSetupWidth = 540;
constexpr double kSetupHeight = 50;

// An empty finder and a finder that returns null fail alike, so no command ever dereferences a
// missing window.
CommandWindow& calling_window(const WindowFinder& window) {
  CommandWindow* found = window ? window() : nullptr;
  if (!found) throw CommandError(kNoWindow);
  return *found;
}

// Clears primary first so callers never see a stale index; with no source the list is empty. A
// CommandError passes unchanged, and any other std::exception becomes one carrying the same text.
std::vector<MonitorGeometry> monitors_or_error(const MonitorSource& monitors,
                                               std::optional<size_t>* primary) {
  if (primary) *primary = std::nullopt;
  if (!monitors) return {};
  try {
    return monitors(primary);
  } catch (const CommandError&) {
    throw;
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
}

Json resize_pelora(const MonitorSource& monitors, const WindowFinder& window,
                   const core::CommandCall& call) {
  using namespace core::arg::resize_pelora;
  const auto given_width = call.args.get(kWidth);
  const double width = given_width ? static_cast<double>(*given_width) : kDefaultWidth;
  const double height = static_cast<double>(call.args.get(kHeight));
  const double offset_x = static_cast<double>(call.args.get(kOffsetX).value_or(0));
  const double offset_y = static_cast<double>(call.args.get(kOffsetY).value_or(0));
  const auto target = call.args.get(kTargetMonitor);
  return util::run_on_gui([&]() -> Json {
    CommandWindow& shown = calling_window(window);
    std::optional<size_t> primary;
    const auto listed = monitors_or_error(monitors, &primary);
    const auto chosen = choose_target_monitor(listed, primary, target);
    // No usable monitor is not an error: the call succeeds and the window stays where it is.
    if (!chosen) return nullptr;
    const MonitorGeometry& m = listed[*chosen];
    shown.apply_placement(place_top_centre(
        m, to_physical_length(width, m.scale), to_physical_length(height, m.scale),
        to_physical_offset(offset_x, m.scale), to_physical_offset(offset_y, m.scale)));
    return nullptr;
  });
}

Json get_monitors(const MonitorSource& monitors) {
  return util::run_on_gui([&monitors]() -> Json {
    std::optional<size_t> primary;
    const auto listed = monitors_or_error(monitors, &primary);
    return monitor_infos(listed, primary);
  });
}

Json hide_window(const WindowFinder& window) {
  return util::run_on_gui([&window]() -> Json {
    calling_window(window).hide();
    return nullptr;
  });
}

}  // namespace

// The lambdas copy the seams, so the bound commands keep them after this call returns.
void bind_window_commands(core::CommandTable& commands, MonitorSource monitors,
                          WindowFinder window) {
  commands.bind("resize_pelora", [monitors, window](const core::CommandCall& call) {
    return resize_pelora(monitors, window, call);
  });
  commands.bind("get_monitors",
                [monitors](const core::CommandCall&) { return get_monitors(monitors); });
  commands.bind("hide_window", [window](const core::CommandCall&) { return hide_window(window); });
}

void place_for_setup(CommandWindow& window, const MonitorSource& monitors) {
  std::optional<size_t> primary;
  std::vector<MonitorGeometry> listed;
  try {
    // Every listing failure reaches the catch below as a CommandError, leaving listed empty.
    listed = monitors_or_error(monitors, &primary);
  } catch (const CommandError&) {
    // No monitor list (no display yet): the window keeps its configured place.
  }
  const auto chosen = choose_setup_monitor(listed, primary);
  if (!chosen) return;  // keep the configured size and place
  const MonitorGeometry& m = listed[*chosen];
  window.apply_placement(place_top_centre(m, to_physical_length(kSetupWidth, m.scale),
                                          to_physical_length(kSetupHeight, m.scale), 0, 0));
}

}  // namespace peloryx::shell
