#pragma once
#include "core/services.hpp"

namespace peloryx::shell {

// Binds this subsystem's commands and fills the service hooks it owns.
void install(core::Registry& registry);

}  // namespace peloryx::shell
