#pragma once
// Windows has no media-player bus: the media buttons press the keyboard's
// media keys, seeking does nothing, and the monitors of the bus (media,
// battery, network, notifications) end at once without a word.
#include <memory>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/process_runner.hpp"

namespace peloryx::windows {

// "Next" 176, "Previous" 177, anything else (case-sensitive) 179.
int media_key_code(std::string_view command);

// The PowerShell line that presses the key.
std::string media_key_script(std::string_view command);

// Runs hidden PowerShell with the script and waits for it; its outcome is
// ignored, so this never fails.
void send_media_key_windows(std::string_view command,
                            util::ProcessRunner& runner = util::system_process_runner());

// The body of media_seek: no player can be reached. Answers null.
Json media_seek_windows(double position);

// The monitor tasks: each releases what it was handed and ends.
void start_media_monitor_windows(std::shared_ptr<void> captured);
void start_battery_monitor_windows(std::shared_ptr<void> captured);
void start_network_monitor_windows(std::shared_ptr<void> captured);
void start_notification_monitor_windows(std::shared_ptr<void> captured);

}  // namespace peloryx::windows
