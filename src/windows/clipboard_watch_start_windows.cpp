// The watcher bound to the change processing; kept apart so that programs
// that only read the clipboard need not link the history.
#include <thread>

#include "clipboard/processing.hpp"
#include "windows/clipboard_watcher_windows.hpp"

namespace peloryx::windows {

void run_clipboard_watcher_windows(const core::DbHandle& db) {
  // Nothing ever stops this thread: it runs until the process ends.
  std::stop_source never;
  run_clipboard_watcher_windows(
      [db](clipboard::ClipboardSnapshot snapshot, bool first_read) {
        clipboard::process_clipboard_snapshot(db, std::move(snapshot), first_read);
      },
      never.get_token());
}

void start_clipboard_watchers_windows(const core::DbHandle& db) {
  std::thread([db] { run_clipboard_watcher_windows(db); }).detach();
}

}  // namespace peloryx::windows
