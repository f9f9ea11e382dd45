#pragma once
// The program with its window on Windows: the same core as the headless
// program, the window "main" with the page in WebView2, the setup step and
// the message loop.
#include "windows/webview/host.hpp"

namespace peloryx::windows {

// Starts the core (database, commands, state), then the window "main" with
// the page in the engine that `create_environment` makes, placed as the
// setup step says, and the background tasks; runs the message loop until
// the program ends and answers its exit code. The calling thread becomes
// the GUI thread.
int run_window_program(EnvironmentFactory create_environment);

}  // namespace peloryx::windows
