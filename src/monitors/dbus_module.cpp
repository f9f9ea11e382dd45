// Media, battery, network and desktop-notification monitors over D-Bus, and
// the media commands.
#include "contract/command_args.hpp"
#include "core/services.hpp"
#include "monitors/battery.hpp"
#include "monitors/media.hpp"
#include "monitors/network.hpp"
#include "monitors/notification.hpp"

namespace peloryx::monitors {
namespace {

// Monitors run for the life of the process, which ends with _exit: they
// are never destroyed, so no thread outlives its object.
template <typename Monitor>
void start_forever() {
  auto* monitor = new Monitor();
  monitor->start();
}

}  // namespace

void install_dbus_monitors(core::Registry& registry) {
  auto& tasks = registry.services.background_tasks;
  tasks.push_back([](const core::SetupContext&) { start_forever<MediaMonitor>(); });
  tasks.push_back([](const core::SetupContext&) { start_forever<BatteryMonitor>(); });
  tasks.push_back([](const core::SetupContext&) { start_forever<NetworkMonitor>(); });
  tasks.push_back([](const core::SetupContext&) { start_forever<NotificationMonitor>(); });

  registry.commands.bind("media_play_pause", [](const core::CommandCall&) -> Json {
    send_player_command("PlayPause");
    return nullptr;
  });
  registry.commands.bind("media_next", [](const core::CommandCall&) -> Json {
    send_player_command("Next");
    return nullptr;
  });
  registry.commands.bind("media_prev", [](const core::CommandCall&) -> Json {
    send_player_command("Previous");
    return nullptr;
  });
  registry.commands.bind("media_seek", [](const core::CommandCall& call) -> Json {
    seek_active_player(call.args.get(core::arg::media_seek::kPosition));
    return nullptr;
  });
}

}  // namespace peloryx::monitors
