#pragma once
#include "core/services.hpp"

namespace peloryx::monitors {

// Binds this subsystem's commands and fills the service hooks it owns.
void install(core::Registry& registry);

// The parts of this subsystem the Windows program shares: hardware metrics
// (get_system_metrics, the hardware state and thread) and synced lyrics.
void install_hardware(core::Registry& registry);
void install_lyrics(core::Registry& registry);

}  // namespace peloryx::monitors
