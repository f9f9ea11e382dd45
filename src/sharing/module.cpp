#include "sharing/module.hpp"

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
    std::optional<uint16_t> port;
    // The table has already checked that it fits 16 bits.
    if (const auto given = call.args.opt_u64("port")) port = static_cast<uint16_t>(*given);
    core::AppState& app = call.app();
    return start_sharing_server(app.sharing, app.db, port).to_json();
  });
  registry.commands.bind("stop_sharing_server", [](const core::CommandCall& call) -> Json {
    shutdown_sharing_server(*call.app().sharing);
    return current_status(*call.app().sharing).to_json();
  });
}

}  // namespace peloryx::sharing
