#pragma once
// Keeps the clipboard history current: change signals from the wl-paste
// notifier, GTK's owner-change and window focus, and a 200 ms beat that
// reads the clipboard after a signal (or every 6th beat when no source is
// live).
#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "core/database.hpp"

namespace peloryx::clipboard {

struct WatcherTiming {
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds tick{200};
  uint32_t poll_ticks = 6;
};

// Delays before the notifier is started again after it ended: `first`,
// doubled after each short run up to `longest`; a run that lasted `settled`
// starts the series again.
struct NotifierBackoff {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{30000};
  std::chrono::milliseconds settled{30000};
};

// Starts the hook (queued on the GUI thread), the notifier when
// WAYLAND_DISPLAY is set, and the loop. The threads run for the life of the
// process.
void start_clipboard_watchers(const core::DbHandle& db);

// The notifier and loop threads of start_clipboard_watchers, stoppable
// (tests). The notifier thread is empty without WAYLAND_DISPLAY.
struct WatcherThreads {
  std::jthread notifier;
  std::jthread loop;
};
WatcherThreads start_watcher_threads(const core::DbHandle& db, WatcherTiming timing = {},
                                     NotifierBackoff backoff = {});

// GUI thread: connects the owner-change handler of "CLIPBOARD".
void register_owner_change_hook();

// One run of the notifier: `wl-paste --watch printf "1\n"` until its output
// ends or the process exits, or until `stop`.
void run_wl_paste_watcher(std::stop_token stop = {});

// Runs the notifier again, with `backoff`, each time it ends, until `stop`.
// Ends at once when the program cannot be started at all.
void run_wl_paste_supervisor(std::stop_token stop, NotifierBackoff backoff = {});

// Body of the loop thread; returns only when `stop` is requested (tests).
void run_clipboard_watcher(const core::DbHandle& db, std::stop_token stop,
                           WatcherTiming timing = {});

// Ends the notifier process and keeps it from being started again; a second
// call does nothing.
void stop_clipboard_watcher();

// Reads of the clipboard the loop has begun since the process started
// (reads follow each other, so once read n+1 has begun, read n is done).
// With PELORYX_CLIPBOARD_TRACE set, each is also noted on standard error as
// "[clipboard] read n", for tests of the whole program.
uint64_t clipboard_reads_begun();

}  // namespace peloryx::clipboard
