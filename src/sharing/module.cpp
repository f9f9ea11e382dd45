#include "sharing/module.hpp"

#include "contract/command_args.hpp"
#include "sharing/sharing_state.hpp"

namespace peloryx::sharing {

void install(core::Registry& registry) {
  registry.services.shutdown_sharing_server = [](core::AppState& state) {
    if (state.sharing) shutdown_sharing_server(*state.sharing);
  };
  registry.commands.bind("get_sharing_status", [](const core::CommandCall& call) -> Json {
    return current_status(*call.app().sharing).to_json();
  });
  registry.commands.bind("start_sharing_server", [](const core::CommandCall& call) -> Json {
    const std::optional<uint16_t> port = call.args.get(core::arg::start_sharing_server::kPort);
    core::AppState& app = call.app();
    return start_sharing_server(app.sharing, app.db, port).to_json();
  });
  registry.commands.bind("stop_sharing_server", [](const core::CommandCall& call) -> Json {
    shutdown_sharing_server(*call.app().sharing);
    return current_status(*call.app().sharing).to_json();
  });
}

}  // namespace peloryx::sharing
