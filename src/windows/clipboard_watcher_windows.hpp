#pragma once
// Keeps the clipboard history current on Windows: one thread compares the
// clipboard sequence number every 200 ms and reads the clipboard when it
// changed or when the window-focus handler flagged a possible change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "clipboard/clipboard_records.hpp"
#include "core/database.hpp"

namespace peloryx::windows {

struct WindowsWatcherTiming {
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds tick{200};
};

// The clipboard sequence number: GetClipboardSequenceNumber unless a test
// gives another source.
using SequenceSource = std::function<uint32_t()>;

// Where each snapshot goes: the change processing, with the first read
// marked.
using SnapshotSink = std::function<void(clipboard::ClipboardSnapshot, bool first_read)>;

// The loop; returns only when `stop` is requested (tests).
void run_clipboard_watcher_windows(const SnapshotSink& sink, std::stop_token stop,
                                   WindowsWatcherTiming timing = {},
                                   const SequenceSource& sequence = {});

// The thread body of the program: stores through the change processing,
// never returns.
void run_clipboard_watcher_windows(const core::DbHandle& db);

// Starts that thread, detached, for the life of the process.
void start_clipboard_watchers_windows(const core::DbHandle& db);

}  // namespace peloryx::windows
