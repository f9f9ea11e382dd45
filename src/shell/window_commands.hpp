#pragma once
// resize_pelora, get_monitors and hide_window. Their bodies run on worker
// threads and do the GTK work on the GUI thread.
#include <functional>

#include "core/command_table.hpp"

namespace peloryx::shell {

class Shell;

// `window` finds the window the commands act on (null while there is
// none); GUI thread.
using WindowFinder = std::function<Shell*()>;
void bind_window_commands(core::CommandTable& commands, WindowFinder window);

// The setup step's placement: 540 x 50 logical pixels at the top centre of
// the monitor at (0, 0), else of the primary one.
void place_for_setup(Shell& shell);

}  // namespace peloryx::shell
