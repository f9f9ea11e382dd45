#include "clipboard/clipboard_records.hpp"

#include <cstdlib>

namespace peloryx::clipboard {
namespace {

struct Records {
  std::mutex mutex;
  OwnWriteKey own;
  WatcherFlags flags;
  WatcherWake wake;
};

// Never destroyed: detached watcher threads may still use it at exit.
Records& records() {
  static Records* r = new Records();
  return *r;
}

}  // namespace

OwnWriteKeyLock::OwnWriteKeyLock() : m_lock(records().mutex), m_record(&records().own) {}

WatcherFlags& watcher_flags() {
  return records().flags;
}

WatcherWake& watcher_wake() {
  return records().wake;
}

void wake_clipboard_watcher() {
  WatcherWake& wake = records().wake;
  // Taking the mutex orders the flag store before the loop's check, so a
  // wake between its check and its wait is not lost.
  { std::lock_guard lock(wake.mutex); }
  wake.changed.notify_all();
}

bool wayland_writes_enabled() {
  return std::getenv("WAYLAND_DISPLAY") != nullptr && watcher_flags().wayland_watch_active.load();
}

}  // namespace peloryx::clipboard
