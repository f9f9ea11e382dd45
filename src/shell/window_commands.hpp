#pragma once
// resize_pelora, get_monitors and hide_window, and the setup step's
// placement: the same bodies on every system. They run on worker threads
// and reach the windowing layer on the GUI thread through two seams that
// each system fills: the monitor list and the window "main".
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/command_table.hpp"
#include "shell/placement.hpp"

namespace peloryx::shell {

// Physical-pixel geometry of every monitor, in the windowing layer's order,
// and the primary one's index (nothing when there is none). Throws
// std::exception with the windowing layer's text when it cannot list them.
// GUI thread.
using MonitorSource = std::function<std::vector<MonitorGeometry>(std::optional<size_t>* primary)>;

// What the commands ask of the window "main". GUI thread only.
class CommandWindow {
 public:
  virtual ~CommandWindow() = default;
  // Sets size and position in physical pixels, without taking the focus.
  virtual void apply_placement(const Placement& placement) = 0;
  virtual void hide() = 0;
};

// `window` finds the window the commands act on (null while there is
// none); GUI thread.
using WindowFinder = std::function<CommandWindow*()>;
void bind_window_commands(core::CommandTable& commands, MonitorSource monitors,
                          WindowFinder window);

// The setup step's placement: 540 x 50 logical pixels at the top centre of
// the monitor at (0, 0), else of the primary one; nothing changes without
// either. GUI thread.
void place_for_setup(CommandWindow& window, const MonitorSource& monitors);

}  // namespace peloryx::shell
