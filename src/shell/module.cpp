#include "shell/module.hpp"

namespace peloryx::shell {

void install(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::shell
