#pragma once
#include "core/services.hpp"

namespace peloryx::monitors {

// Binds this subsystem's commands and fills the service hooks it owns.
void install(core::Registry& registry);

// Hardware metrics (get_system_metrics and the hardware thread) and synced
// lyrics: the part of this subsystem the Windows program shares.
void install_hardware_and_lyrics(core::Registry& registry);

}  // namespace peloryx::monitors
