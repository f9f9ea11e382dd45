#pragma once
// The program beneath its window on Windows: the state on the Windows data
// folder (no single-instance guard), the command table with every module
// bound, and the background tasks. A window host sits on top of it; the
// headless entry runs it without one.
#include <functional>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "windows/main_loop_windows.hpp"

namespace peloryx::windows {

using WindowsApp = app::Program;

// Opens the database (get_data_dir_windows()/peloryx.db, in memory when
// that fails), runs the start-up steps and binds every command; then
// `install_window`, when given, binds what the program's window adds.
// Starts no thread beyond the command pools.
std::unique_ptr<WindowsApp> build_windows_app(
    const std::function<void(core::Registry&)>& install_window = {});

// Starts the clipboard watcher, the scheduler, the hardware thread and the
// empty monitors, once.
void start_background_tasks(WindowsApp& app);

// After the loop: the stops marked to run again (the clipboard watcher, the
// sound).
void handle_run_exit_windows(WindowsApp& app);

}  // namespace peloryx::windows
