#include "reminders/module.hpp"

#include "reminders/sound_commands.hpp"
#include "reminders/sound_playback.hpp"

namespace peloryx::reminders {

void install(core::Registry& registry) {
  auto& commands = registry.commands;
  commands.bind("play_sound", play_sound_command);
  commands.bind("stop_sound", stop_sound_command);
  registry.services.stop_playback = stop_playback;
}

}  // namespace peloryx::reminders
