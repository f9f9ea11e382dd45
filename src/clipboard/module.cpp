#include "clipboard/module.hpp"

#include "clipboard/commands.hpp"
#include "clipboard/copy.hpp"
#include "clipboard/drop_handler.hpp"
#include "clipboard/watcher.hpp"

namespace peloryx::clipboard {

void install(core::Registry& registry) {
  bind_shelf_commands(registry.commands);
  bind_history_commands(registry.commands);
  bind_copy_commands(registry.commands);
  bind_paste_commands(registry.commands);
  registry.services.handle_window_event = handle_drag_drop_event;
  registry.services.stops.push_back({[](core::AppState&) { stop_clipboard_watcher(); }, true});
  // Text sent from the phone goes onto the clipboard without the GUI
  // thread (it records our own write first).
  registry.services.write_clipboard_text = [](const std::string& text) {
    return write_phone_text_to_clipboard(text);
  };
  registry.services.background_tasks.push_back([](const core::SetupContext& setup) {
    if (setup.state && setup.state->db) start_clipboard_watchers(setup.state->db);
  });
}

}  // namespace peloryx::clipboard
