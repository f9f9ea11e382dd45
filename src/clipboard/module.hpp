#pragma once
#include "core/services.hpp"

namespace peloryx::clipboard {

// Binds this subsystem's commands and fills the service hooks it owns.
void install(core::Registry& registry);

}  // namespace peloryx::clipboard
