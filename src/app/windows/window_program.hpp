#pragma once
// The program with its window on Windows: the same core as the headless
// program, the window "main" with the page in WebView2, the setup step and
// the message loop.
#include <memory>

#include "app/windows/app_windows.hpp"
#include "windows/webview/host.hpp"

namespace peloryx::windows {

// The program beneath the window as run_window_program builds it: every
// command of the core bound, and those the window adds. Starts no thread
// beyond the command pools and opens no window.
std::unique_ptr<WindowsApp> build_window_program();

// Starts the core (database, commands, state), then the window "main" with
// the page in the engine that `create_environment` makes, placed as the
// setup step says, and the background tasks; runs the message loop until
// the program ends and answers its exit code. The calling thread becomes
// the GUI thread.
int run_window_program(EnvironmentFactory create_environment);

}  // namespace peloryx::windows
