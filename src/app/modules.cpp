// Every subsystem binds its commands and services.
#include "app/app.hpp"
#include "clipboard/commands.hpp"
#include "clipboard/module.hpp"
#include "core/assets.hpp"
#include "monitors/module.hpp"
#include "reminders/module.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/module.hpp"
#include "shell/module.hpp"

namespace peloryx::app {

void install_modules(core::Registry& registry, core::AppState& state) {
  core::install_core_commands(registry);
  clipboard::install(registry);
  clipboard::bind_file_commands(registry.commands, registry.services);
  reminders::install(registry);
  monitors::install(registry);
  sharing::install(registry);
  shell::install(registry);
  for (const auto& make : registry.services.state_parts) make(state);
  // The hooks that reach every subsystem through the core; the page's
  // event channel follows once the window is set up (app.cpp).
  core::set_asset_lookup(registry.services.asset_lookup);
  sharing::set_clipboard_text_writer(registry.services.write_clipboard_text);
}

}  // namespace peloryx::app
