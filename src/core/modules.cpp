// The composition root: every subsystem binds its commands and services.
#include "clipboard/copy.hpp"
#include "clipboard/module.hpp"
#include "core/services.hpp"
#include "monitors/module.hpp"
#include "reminders/module.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/module.hpp"
#include "shell/module.hpp"

namespace peloryx::core {

void install_modules(Registry& registry) {
  install_core_commands(registry);
  clipboard::install(registry);
  reminders::install(registry);
  monitors::install(registry);
  sharing::install(registry);
  shell::install(registry);
  // Text sent from the phone goes onto the clipboard without the GUI
  // thread (it records our own write first).
  sharing::set_clipboard_text_writer(
      [](const std::string& text) { return clipboard::write_phone_text_to_clipboard(text); });
}

}  // namespace peloryx::core
