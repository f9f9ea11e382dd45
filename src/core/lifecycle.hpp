#pragma once
// Leaving the program: the one exit path of exit_app, SIGINT and SIGTERM.
#include "core/services.hpp"

namespace peloryx::core {

// Lets the page save its unsaved work (bounded in time), then runs the
// subsystems' stops (Services::stops) and asks the GUI loop to end with
// `code`. Safe from any thread; never fails.
void exit_app(AppState& state, const Services& services, int code = 0);

// What runs after the GUI loop has ended: the stops marked to run again
// after the loop (the clipboard notifier, the sound; no-ops the second time).
void handle_run_exit(AppState& state, const Services& services);

// Asks the GUI loop of the main thread to end.
void quit_main_loop(int code);
int main_loop_exit_code();

}  // namespace peloryx::core
