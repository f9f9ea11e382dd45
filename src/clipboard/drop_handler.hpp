#pragma once
// The main window's drag-and-drop and focus events.
#include "core/app_state.hpp"
#include "core/services.hpp"

namespace peloryx::clipboard {

// GUI thread. Drops go onto the shelf ("pelora-drag-drop" with the added
// items); enter and leave are passed to the page; focus nudges the watcher.
void handle_drag_drop_event(core::AppState& app, const core::WindowEvent& event);

}  // namespace peloryx::clipboard
