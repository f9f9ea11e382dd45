#pragma once
// The shelf file commands on Windows: get_file_thumbnail (shared with
// Linux), start_drag_file (OLE's drag loop on the GUI thread),
// show_in_folder (Explorer) and open_file_or_dir (the default application).
#include "core/command_table.hpp"
#include "windows/opener_windows.hpp"
#include "windows/window_win32.hpp"

namespace peloryx::windows {

// `window` finds the window "main", from any thread; without one (the
// headless program) start_drag_file fails with "Jendela utama tidak
// tersedia" and the other three work. `opener` reaches Explorer and the
// default applications.
void bind_file_commands_windows(core::CommandTable& table, MainWindowFinder window = {},
                                Opener& opener = system_opener());

}  // namespace peloryx::windows
