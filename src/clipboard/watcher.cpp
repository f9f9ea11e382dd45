#include "clipboard/watcher.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "shell/gui_thread.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

// Sleeps for `duration` unless a stop is requested first.
bool sleep_for(std::stop_token& stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

std::optional<ClipboardSnapshot> safe_read(const std::optional<std::string>& key) {
  try {
    return read_clipboard(key);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void register_owner_change_hook() {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  if (!clipboard || g_signal_lookup("owner-change", G_OBJECT_TYPE(clipboard)) == 0) return;
  g_signal_connect(
      clipboard, "owner-change",
      G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) { flag_clipboard_changed(); }), nullptr);
  watcher_flags().gtk_hook_connected.store(true);
}

void run_wl_paste_watcher() {
  const char* argv[] = {"wl-paste", "--watch", "printf", "1\n", nullptr};
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(argv,
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        &error);
  if (!process) {
    g_clear_error(&error);
    return;
  }
  WatcherFlags& flags = watcher_flags();
  uint32_t pid = 0;
  if (const char* id = g_subprocess_get_identifier(process)) {
    std::from_chars(id, id + std::char_traits<char>::length(id), pid);
  }
  flags.watcher_pid.store(pid);
  GInputStream* out = g_subprocess_get_stdout_pipe(process);
  char buffer[8192];
  std::string pending;
  bool first = true;
  auto take_line = [&](const std::string& line) {
    if (!util::is_valid_utf8(line)) return false;
    if (first) {
      flags.wayland_watch_active.store(true);
      first = false;
    }
    flag_clipboard_changed();
    return true;
  };
  bool going = true;
  while (going) {
    // GIO repeats reads interrupted by a signal itself.
    const gssize n = g_input_stream_read(out, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) {
      if (!pending.empty()) take_line(pending);
      break;
    }
    pending.append(buffer, static_cast<size_t>(n));
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      if (!take_line(pending.substr(0, newline))) {
        going = false;
        break;
      }
      pending.erase(0, newline + 1);
    }
  }
  g_input_stream_close(out, nullptr, nullptr);
  flags.watcher_pid.store(0);
  flags.wayland_watch_active.store(false);
  if (!going) g_subprocess_force_exit(process);
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(process);
}

void run_clipboard_watcher(const core::DbHandle& db, std::stop_token stop, WatcherTiming timing) {
  if (!sleep_for(stop, timing.first_delay)) return;
  if (auto snapshot = safe_read(std::nullopt))
    process_clipboard_snapshot(db, std::move(*snapshot), true);
  WatcherFlags& flags = watcher_flags();
  uint32_t ticks = 0;
  while (sleep_for(stop, timing.tick)) {
    if (ticks < UINT32_MAX) ++ticks;
    const bool changed = flags.clipboard_changed.exchange(false, std::memory_order_acq_rel);
    bool read = false;
    if (changed) {
      read = true;
    } else if (flags.gtk_hook_connected.load() || flags.wayland_watch_active.load()) {
      read = false;
    } else {
      read = ticks >= timing.poll_ticks;
    }
    if (!read) continue;
    std::optional<std::string> own_image_key;
    {
      auto own = lock_own_write_key();
      own_image_key = own->last_image_key;
    }
    if (auto snapshot = safe_read(own_image_key))
      process_clipboard_snapshot(db, std::move(*snapshot), false);
    ticks = 0;
  }
}

void start_clipboard_watchers(const core::DbHandle& db) {
  shell::post_to_gui([] { register_owner_change_hook(); });
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    std::thread(run_wl_paste_watcher).detach();
  }
  // Runs until the process ends: the stop source is never used.
  static auto* loop_stop = new std::stop_source();
  std::thread([db, token = loop_stop->get_token()] { run_clipboard_watcher(db, token); }).detach();
}

void stop_clipboard_watcher() {
  const uint32_t pid = watcher_flags().watcher_pid.exchange(0);
  if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace peloryx::clipboard
