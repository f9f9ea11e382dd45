#include "clipboard/module.hpp"

#include "clipboard/commands.hpp"

namespace peloryx::clipboard {

void install(core::Registry& registry) {
  bind_shelf_commands(registry.commands);
  bind_history_commands(registry.commands);
}

}  // namespace peloryx::clipboard
