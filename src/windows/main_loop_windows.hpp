#pragma once
// The main loop on Windows.

namespace peloryx::windows {

// Waits until exit_app or quit_main_loop asks the program to end, then
// answers the exit code.
int run_main_loop_windows();

}  // namespace peloryx::windows
