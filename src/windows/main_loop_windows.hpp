#pragma once
// The main loop on Windows.

namespace peloryx::windows {

// Waits until exit_app or quit_main_loop asks the program to end, then
// answers the exit code.
int run_main_loop_windows();

// Ends the process with `code` at once, its background threads with it.
// Not through ExitProcess: wine's server kills a process that has not
// finished leaving a second after it began, and the library detach
// ExitProcess runs took longer than that on a busy machine, so the
// program's status became a SIGKILL's.
[[noreturn]] void leave_process(int code);

}  // namespace peloryx::windows
