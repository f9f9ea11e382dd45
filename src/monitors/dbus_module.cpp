#include "core/services.hpp"

namespace peloryx::monitors {

void install_dbus_monitors(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::monitors
