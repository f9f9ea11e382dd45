/*
 * Maps media commands to key codes and presses the key through a PowerShell one-liner run by the
 * process runner. Seeking answers null, and each monitor starter only drops the state it was
 * handed.
 */
#include "windows/media_windows.hpp"

#include <chrono>

#include "windows/folders.hpp"

namespace peloryx::windows {

// Exact matches only, so "PlayPause" and any unknown command fall through to 179.
int media_key_code(std::string_view command) {
  if (command == "Next") return 176;
  if (command == "Previous") return 177;
  return 179;
}

std::string media_key_script(std::string_view command) {
  return "$wshell = New-Object -ComObject WScript.Shell; $wshell.SendKeys([char]" +
         std::to_string(media_key_code(command)) + ")";
}

// The 30-second timeout and 64 KiB output cap bound the wait, and the result is discarded.
void send_media_key_windows(std::string_view command, util::ProcessRunner& runner) {
  runner.run(
      {powershell_path(), "-NoProfile", "-NonInteractive", "-Command", media_key_script(command)},
      {std::chrono::seconds(30), 64 * 1024});
}

Json media_seek_windows(double /*position*/) {
  return nullptr;
}

void start_media_monitor_windows(std::shared_ptr<void> captured) {
  captured.reset();
}
void start_battery_monitor_windows(std::shared_ptr<void> captured) {
  captured.reset();
}
void start_network_monitor_windows(std::shared_ptr<void> captured) {
  captured.reset();
}
void start_notification_monitor_windows(std::shared_ptr<void> captured) {
  captured.reset();
}

}  // namespace peloryx::windows
