#include "monitors/module.hpp"

namespace peloryx::monitors {

// Media, battery, network and desktop notifications over D-Bus.
void install_dbus_monitors(core::Registry& registry);

void install(core::Registry& registry) {
  install_dbus_monitors(registry);
  install_hardware(registry);
  install_lyrics(registry);
}

}  // namespace peloryx::monitors
