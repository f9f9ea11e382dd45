// The composition root on Windows: the same subsystems as on Linux, with
// the Windows adapters where the platform differs (copies, sound, autostart,
// media keys, hardware sampling, clipboard watcher) and no window commands.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/commands.hpp"
#include "clipboard/drop_handler.hpp"
#include "clipboard/shelf_access.hpp"
#include "contract/event_names.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/services.hpp"
#include "monitors/lyrics.hpp"
#include "monitors/system_metrics.hpp"
#include "reminders/module.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/module.hpp"
#include "util/text.hpp"
#include "windows/clipboard_copy_windows.hpp"
#include "windows/clipboard_watcher_windows.hpp"
#include "windows/hardware_windows.hpp"
#include "windows/media_windows.hpp"

namespace peloryx::core {
namespace {

// As on Linux: a sample every 2 seconds, sent as "hardware-metrics".
constexpr std::chrono::milliseconds kHardwareInterval{2000};

// An engaged CopyError holds the message, which reaches the caller as a CommandError.
void throw_if_failed(const windows::CopyError& error) {
  if (error) throw CommandError(*error);
}

void install_clipboard(Registry& registry) {
  auto& table = registry.commands;
  clipboard::bind_shelf_commands(table);
  clipboard::bind_history_commands(table);
  clipboard::bind_paste_commands(table);

  // The text comes from "text", else from "content". With neither, the empty string is written to
  // the clipboard.
  table.bind("copy_to_clipboard", [](const CommandCall& call) -> Json {
    std::string text;
    if (auto given = call.args.opt_string("text")) {
      text = std::move(*given);
    } else if (auto content = call.args.opt_string("content")) {
      text = std::move(*content);
    }
    throw_if_failed(windows::write_text_to_clipboard_windows(text));
    return nullptr;
  });
  table.bind("copy_file_to_clipboard", [](const CommandCall& call) -> Json {
    // The path must pass the shelf access check first, and only the checked path is copied. The
    // third argument is false here and true for images.
    const auto checked =
        clipboard::check_shelf_access(call.app().db, call.args.string("path"), false);
    throw_if_failed(windows::copy_checked_file_to_clipboard_windows(checked.path));
    return nullptr;
  });
  table.bind("copy_image_to_clipboard", [](const CommandCall& call) -> Json {
    const auto checked =
        clipboard::check_shelf_access(call.app().db, call.args.string("path"), true);
    throw_if_failed(windows::copy_checked_image_to_clipboard_windows(checked.path));
    return nullptr;
  });

  registry.services.handle_window_event = clipboard::handle_drag_drop_event;
  // Nothing stops the Windows watcher: it runs until the process ends.
  registry.services.background_tasks.push_back([](const SetupContext& context) {
    static std::once_flag started;
    if (!context.state || !context.state->db) return;
    std::call_once(started, [&] { windows::start_clipboard_watchers_windows(context.state->db); });
  });
}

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
  // The position is read as a number, but the Windows body ignores it and answers null.
  table.bind("media_seek", [](const CommandCall& call) -> Json {
    return windows::media_seek_windows(call.args.f64("position"));
  });
  // Artist and duration are optional, defaulting to empty and 0.
  table.bind("get_lyrics", [](const CommandCall& call) -> Json {
    const std::string title = call.args.string("title");
    const std::string artist = call.args.opt_string("artist").value_or("");
    const uint64_t duration = call.args.opt_u64("duration").value_or(0);
    return monitors::lyrics_to_json(monitors::get_lyrics_lookup().find(title, artist, duration));
  });

  // The sampler state lives as long as the services; its first refresh is
  // the first rate base.
  auto hardware = std::make_shared<std::shared_ptr<windows::WindowsHardwareState>>();
  // The state is made on first use by either the command or the sampler, under one once_flag. Both
  // therefore share one sampler, and its first refresh is the rate base for later samples.
  auto hardware_of = [hardware] {
    static std::once_flag made;
    std::call_once(made, [&] { *hardware = windows::make_windows_hardware_state(); });
    return *hardware;
  };
  // Collects under the state's mutex because the sampler thread works on the same state.
  table.bind("get_system_metrics", [hardware_of](const CommandCall&) -> Json {
    const auto state = hardware_of();
    std::lock_guard lock(state->mutex);
    return monitors::to_json(windows::collect_system_metrics_windows(*state));
  });

  registry.services.background_tasks.push_back([hardware_of](const SetupContext& context) {
    static std::once_flag started;
    std::call_once(started, [&] {
      // The detached thread holds its own reference to the state and emits a sample every 2
      // seconds until the process ends. Each sample is built under the lock, and the event is
      // emitted after the lock is released.
      std::thread([state = hardware_of()] {
        for (;;) {
          std::this_thread::sleep_for(kHardwareInterval);
          Json payload;
          {
            std::lock_guard lock(state->mutex);
            payload = monitors::to_json(windows::collect_system_metrics_windows(*state));
          }
          emit_event(event::kHardwareMetrics, payload);
        }
      }).detach();
      // No bus on Windows: these end at once without a word.
      windows::start_media_monitor_windows(context.state);
      windows::start_battery_monitor_windows(context.state);
      windows::start_network_monitor_windows(context.state);
      windows::start_notification_monitor_windows(context.state);
    });
  });
}

}  // namespace

// Installs core commands, clipboard, reminders, monitors and sharing into the one registry, then
// routes text from the phone to the clipboard.
void install_modules(Registry& registry) {
  install_core_commands(registry);
  install_clipboard(registry);
  reminders::install(registry);
  install_monitors(registry);
  sharing::install(registry);
  // Text sent from the phone goes onto the clipboard through the same
  // writer as the page's copies.
  sharing::set_clipboard_text_writer([](const std::string& text) {
    // Answers the writer's error text, or an empty string on success.
    return windows::write_text_to_clipboard_windows(text).value_or(std::string());
  });
}

}  // namespace peloryx::core
