#pragma once
// Keeps the clipboard history current: change signals from the wl-paste
// notifier, GTK's owner-change and window focus, and a 200 ms beat that
// reads the clipboard after a signal (or every 6th beat when no source is
// live).
#include <chrono>
#include <memory>
#include <stop_token>

#include "core/database.hpp"

namespace peloryx::clipboard {

struct WatcherTiming {
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds tick{200};
  uint32_t poll_ticks = 6;
};

// Starts the hook (queued on the GUI thread), the notifier when
// WAYLAND_DISPLAY is set, and the loop. The threads run for the life of the
// process.
void start_clipboard_watchers(const core::DbHandle& db);

// GUI thread: connects the owner-change handler of "CLIPBOARD".
void register_owner_change_hook();

// Body of the notifier thread: runs `wl-paste --watch printf "1\n"` until its
// output ends.
void run_wl_paste_watcher();

// Body of the loop thread; returns only when `stop` is requested (tests).
void run_clipboard_watcher(const core::DbHandle& db, std::stop_token stop,
                           WatcherTiming timing = {});

// Ends the notifier process; a second call does nothing.
void stop_clipboard_watcher();

}  // namespace peloryx::clipboard
