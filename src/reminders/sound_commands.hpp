#pragma once
#include "core/command_table.hpp"

namespace peloryx::reminders {

// play_sound: the page's request combined with the stored audio settings.
Json play_sound_command(const core::CommandCall& call);
// stop_sound: ends whatever plays.
Json stop_sound_command(const core::CommandCall& call);

}  // namespace peloryx::reminders
