#include "windows/clipboard_watcher_windows.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <optional>
#include <thread>

#include "windows/clipboard_reader_windows.hpp"
#include "util/report.hpp"

namespace peloryx::windows {
namespace {

// Sleeps for `duration` unless a stop is requested first. It looks at the
// token in short slices: under mingw's runtime a stop callback that wakes a
// condition variable can hang the thread that requests the stop.
bool sleep_for(const std::stop_token& stop, std::chrono::milliseconds duration) {
  constexpr std::chrono::milliseconds kSlice{10};
  const auto until = std::chrono::steady_clock::now() + duration;
  while (!stop.stop_requested()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
  return false;
}

void read_and_hand_on(const SnapshotSink& sink, const std::optional<std::string>& own_image_key,
                      bool first_read) {
  try {
    sink(read_clipboard_windows(own_image_key), first_read);
  } catch (...) {
    // A read never fails on its own: what comes here is a fault. The next
    // change reads again.
    util::report_unexpected("Membaca papan klip gagal", std::current_exception());
  }
}

}  // namespace

void run_clipboard_watcher_windows(const SnapshotSink& sink, std::stop_token stop,
                                   WindowsWatcherTiming timing, const SequenceSource& sequence) {
  const auto sequence_number = [&]() -> uint32_t {
    return sequence ? sequence() : GetClipboardSequenceNumber();
  };
  if (!sleep_for(stop, timing.first_delay)) return;
  read_and_hand_on(sink, std::nullopt, true);
  // Taken only after the first read, so a change during it reads again.
  uint32_t last_seen = sequence_number();
  clipboard::WatcherFlags& flags = clipboard::watcher_flags();
  while (sleep_for(stop, timing.tick)) {
    const uint32_t current = sequence_number();
    const bool flagged = flags.clipboard_changed.exchange(false, std::memory_order_acq_rel);
    bool read = flagged;
    if (!read) {
      if (current != 0) {
        read = current != last_seen;
      } else {
        // 0: the clipboard is not accessible. One read when that begins,
        // none while it lasts.
        read = last_seen != 0;
        last_seen = 0;
      }
    }
    if (!read) continue;
    std::optional<std::string> own_image_key;
    {
      auto own = clipboard::lock_own_write_key();
      own_image_key = clipboard::known_image_key(*own);
    }
    read_and_hand_on(sink, own_image_key, false);
    last_seen = current;
  }
}

}  // namespace peloryx::windows
