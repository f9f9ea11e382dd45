/*
 * Wires the sharing feature into the app. It registers a factory that adds a SharingState part, a
 * stop hook that shuts the server down only if that part exists, and three commands that report,
 * start and stop the server, each answering with a status as JSON.
 */
#include "sharing/module.hpp"

#include "contract/command_args.hpp"
#include "sharing/sharing_state.hpp"

namespace peloryx::sharing {

void install(core::Registry& registry) {
  registry.services.state_parts.push_back(
      [](core::AppState& state) { state.set_part(make_sharing_state()); });
  registry.services.stops.push_back({[](core::AppState& state) {
    if (const auto sharing = state.part<SharingState>()) shutdown_sharing_server(*sharing);
  }});
  registry.commands.bind("get_sharing_status", [](const core::CommandCall& call) -> Json {
    return current_status(*call.app().part<SharingState>()).to_json();
  });
  registry.commands.bind("start_sharing_server", [](const core::CommandCall& call) -> Json {
    // A missing port argument stays empty and is passed on as such.
    const std::optional<uint16_t> port = call.args.get(core::arg::start_sharing_server::kPort);
    core::AppState& app = call.app();
    return start_sharing_server(app.part<SharingState>(), app.db, port).to_json();
  });
  registry.commands.bind("stop_sharing_server", [](const core::CommandCall& call) -> Json {
    const auto sharing = call.app().part<SharingState>();
    shutdown_sharing_server(*sharing);
    return current_status(*sharing).to_json();
  });
}

}  // namespace peloryx::sharing
