#include "monitors/hardware_state.hpp"

namespace peloryx::monitors {

std::shared_ptr<HardwareState> make_hardware_state() { return std::make_shared<HardwareState>(); }

}  // namespace peloryx::monitors
