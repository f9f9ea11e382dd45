// Prints one hardware sample as JSON, for comparison with the host's own
// figures.
#include <cstdio>

#include "windows/hardware_windows.hpp"

int main() {
  using namespace peloryx;
  auto state = windows::make_windows_hardware_state();
  std::lock_guard lock(state->mutex);
  const auto metrics = windows::collect_system_metrics_windows(*state);
  std::printf("%s\n", dump_json(monitors::to_json(metrics)).c_str());
  return 0;
}
