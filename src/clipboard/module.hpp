#pragma once
#include "core/services.hpp"

namespace peloryx::clipboard {

// Binds this subsystem's commands and fills the service hooks it owns, all
// but the file commands (open, reveal, thumbnails, drag out): those stand on
// the platform's window, and the composition root binds them
// (bind_file_commands on Linux).
void install(core::Registry& registry);

}  // namespace peloryx::clipboard
