// The composition root on Windows: the same subsystems and command bodies as
// on Linux; the platform steps beneath them are the Windows adapters
// (clipboard writes and watcher, sound, autostart, media keys, hardware
// sampling), and the D-Bus monitors are empty stand-ins.
#include "app/app.hpp"
#include "clipboard/module.hpp"
#include "contract/command_args.hpp"
#include "core/assets.hpp"
#include "monitors/module.hpp"
#include "reminders/module.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/module.hpp"
#include "windows/file_commands_windows.hpp"
#include "windows/media_windows.hpp"
#include "windows/window_win32.hpp"

namespace peloryx::app {
namespace {

using namespace core;

void install_monitors(Registry& registry) {
  auto& table = registry.commands;
  table.bind("media_play_pause", [](const CommandCall&) -> Json {
    windows::send_media_key_windows("PlayPause");
    return nullptr;
  });
  table.bind("media_next", [](const CommandCall&) -> Json {
    windows::send_media_key_windows("Next");
    return nullptr;
  });
  table.bind("media_prev", [](const CommandCall&) -> Json {
    windows::send_media_key_windows("Previous");
    return nullptr;
  });
  table.bind("media_seek", [](const CommandCall& call) -> Json {
    return windows::media_seek_windows(call.args.get(core::arg::media_seek::kPosition));
  });
  monitors::install_hardware(registry);
  monitors::install_lyrics(registry);
  // No bus on Windows: the media, battery, network and notification tasks
  // end at once without a word.
  registry.services.background_tasks.push_back([](const SetupContext& context) {
    windows::start_media_monitor_windows(context.state);
    windows::start_battery_monitor_windows(context.state);
    windows::start_network_monitor_windows(context.state);
    windows::start_notification_monitor_windows(context.state);
  });
}

}  // namespace

void install_modules(Registry& registry, AppState& state) {
  install_core_commands(registry);
  clipboard::install(registry);
  // Without a window (the headless program) a drag out fails with a word;
  // opening, revealing and thumbnails work all the same.
  windows::bind_file_commands_windows(registry.commands, [] { return windows::main_window(); });
  reminders::install(registry);
  install_monitors(registry);
  sharing::install(registry);
  for (const auto& make : registry.services.state_parts) make(state);
  // Text sent from the phone goes onto the clipboard through the same
  // writer as the page's copies.
  sharing::set_clipboard_text_writer(registry.services.write_clipboard_text);
}

}  // namespace peloryx::app
