#include "clipboard/module.hpp"

namespace peloryx::clipboard {

void install(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::clipboard
