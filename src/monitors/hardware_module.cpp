// Binds the hardware-metrics and lyrics commands and starts the hardware
// thread.
#include <memory>

#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "monitors/hardware_sampler.hpp"
#include "monitors/hardware_platform.hpp"
#include "monitors/lyrics.hpp"

namespace peloryx::monitors {

void install_hardware_and_lyrics(core::Registry& registry) {
  registry.commands.bind("get_system_metrics", [](const core::CommandCall& call) -> Json {
    const auto& hardware = call.app().hardware;
    if (!hardware) return to_json(build_default_metrics());
    return to_json(sample_on_demand(*hardware));
  });

  registry.commands.bind("get_lyrics", [](const core::CommandCall& call) -> Json {
    using namespace core::arg::get_lyrics;
    const std::string title = call.args.get(kTitle);
    const std::string artist = call.args.get(kArtist).value_or("");
    const uint64_t duration = call.args.get(kDuration).value_or(0);
    return lyrics_to_json(get_lyrics_lookup().find(title, artist, duration));
  });

  // The thread lives as long as the services (until the process ends).
  auto sampler = std::make_shared<std::unique_ptr<HardwareSampler>>();
  registry.services.background_tasks.push_back([sampler](const core::SetupContext& context) {
    if (*sampler || !context.state || !context.state->hardware) return;
    *sampler = std::make_unique<HardwareSampler>(
        context.state->hardware, kHardwareInterval,
        [](const Json& payload) { core::emit_event(kHardwareMetricsEvent, payload); });
  });
}

}  // namespace peloryx::monitors
