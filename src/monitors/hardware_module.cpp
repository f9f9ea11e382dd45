#include "core/services.hpp"

namespace peloryx::monitors {

void install_hardware_and_lyrics(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::monitors
