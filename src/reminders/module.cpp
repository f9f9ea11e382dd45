#include "reminders/module.hpp"

namespace peloryx::reminders {

void install(core::Registry& registry) { (void)registry; }

}  // namespace peloryx::reminders
