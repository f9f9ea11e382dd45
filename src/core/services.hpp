#pragma once
// How the subsystems plug into the core: each one binds its command bodies
// and fills the service hooks it owns.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/assets.hpp"
#include "core/command_table.hpp"
#include "core/events.hpp"

struct _GtkWidget;

namespace peloryx::core {

struct SetupContext {
  std::shared_ptr<AppState> state;
  CommandTable* commands = nullptr;
};

// Native drag-and-drop and focus of the window "main", as the shell sees it.
struct WindowEvent {
  enum class Kind { DragEnter, DragOver, DragDrop, DragLeave, Focused };
  Kind kind;
  std::vector<std::string> paths;  // DragEnter, DragDrop
};

// One stop operation of leaving, filled by the subsystem it stops.
struct StopHook {
  std::function<void(AppState&)> stop;
  // Run again once the GUI loop has ended, since the loop may end without
  // exit_app (a stop that is a no-op the second time).
  bool again_after_loop = false;
};

struct Services {
  // Each subsystem's own part of the state (AppState::part), made by the
  // composition root once the state exists and before any command runs.
  std::vector<std::function<void(AppState&)>> state_parts;
  // Stop operations of exit_app, run from the last installed to the first,
  // so that a subsystem stops before the floors it stands on.
  std::vector<StopHook> stops;
  // Background tasks and threads that the setup step starts once the GUI
  // loop is ready (monitors, clipboard watcher, scheduler, hardware thread).
  std::vector<std::function<void(const SetupContext&)>> background_tasks;
  // Lets the page save what it has not saved yet (the running focus
  // timer's seconds, delayed settings) before the program ends. Calls its
  // argument once, on the GUI thread, when the page is done or no longer
  // answers in time.
  std::function<void(std::function<void()>)> save_before_exit;
  // The window and page; without it the program runs its loop windowless.
  std::function<void(const SetupContext&)> setup_window;
  // Called by the shell on the GUI thread for every WindowEvent (the
  // clipboard subsystem adds dropped files to the shelf).
  std::function<void(AppState&, const WindowEvent&)> handle_window_event;
  // The window "main" for subsystems that act on it (a shelf file dragged
  // out of it); null while there is none. GUI thread; filled by the shell.
  std::function<_GtkWidget*()> main_window;
  // What the subsystems share through the core, put in place by the
  // composition root: the page's event channel and embedded files (the
  // shell's), and the system clipboard for text from the phone (the
  // clipboard's; answers an error text, empty on success).
  std::shared_ptr<EventSink> event_sink;
  AssetLookup asset_lookup;
  std::function<std::string(const std::string&)> write_clipboard_text;
};

struct Registry {
  CommandTable& commands;
  Services& services;
};

// The core's own commands: settings, storage status, autostart, exit.
void install_core_commands(Registry& registry);

}  // namespace peloryx::core
