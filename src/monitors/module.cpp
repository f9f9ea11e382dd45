#include "monitors/module.hpp"

namespace peloryx::monitors {

void install(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::monitors
