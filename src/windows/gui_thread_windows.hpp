#pragma once
// The Windows side of util/gui_thread.hpp: the message loop of the thread
// that called util::set_gui_thread().
#include <functional>

namespace peloryx::windows {

// Queues `job` for the GUI thread's loop, even when called there: it runs
// after the current message (an engine's event handler, say) has returned.
void post_to_gui_later(std::function<void()> job);

// Asks the GUI thread's loop to end with `code`; false while there is none.
bool post_quit_to_gui(int code);

// Runs the calling thread's message loop until a quit; answers its code.
int run_gui_loop();

}  // namespace peloryx::windows
