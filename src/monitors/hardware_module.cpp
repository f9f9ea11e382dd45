// Binds the hardware-metrics command and starts the hardware thread.
#include <memory>

#include "core/events.hpp"
#include "core/services.hpp"
#include "monitors/hardware_platform.hpp"
#include "monitors/hardware_sampler.hpp"
#include "monitors/module.hpp"

namespace peloryx::monitors {

// Registers a state part made by make_hardware_state, the get_system_metrics command, and a
// background task that creates the sampler.
void install_hardware(core::Registry& registry) {
  registry.services.state_parts.push_back(
      [](core::AppState& state) { state.set_part(make_hardware_state()); });

  registry.commands.bind("get_system_metrics", [](const core::CommandCall& call) -> Json {
    const auto hardware = call.app().part<HardwareState>();
    // Without a HardwareState part the command answers build_default_metrics instead of failing.
    if (!hardware) return to_json(build_default_metrics());
    return to_json(sample_on_demand(*hardware));
  });

  // The thread lives as long as the services (until the process ends).
  auto sampler = std::make_shared<std::unique_ptr<HardwareSampler>>();
  // The shared holder makes repeated runs of the task create one sampler: a later run finds
  // *sampler set and returns, as it does when there is no state or no hardware part.
  registry.services.background_tasks.push_back([sampler](const core::SetupContext& context) {
    if (*sampler || !context.state) return;
    auto hardware = context.state->part<HardwareState>();
    if (!hardware) return;
    *sampler = std::make_unique<HardwareSampler>(
        std::move(hardware), kHardwareInterval,
        [](const Json& payload) { core::emit_event(kHardwareMetricsEvent, payload); });
  });
}

}  // namespace peloryx::monitors
