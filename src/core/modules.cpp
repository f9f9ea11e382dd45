// The composition root: every subsystem binds its commands and services.
#include "clipboard/module.hpp"
#include "core/services.hpp"
#include "monitors/module.hpp"
#include "reminders/module.hpp"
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
}

}  // namespace peloryx::core
