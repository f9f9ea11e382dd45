#pragma once
// What one look at the clipboard answers, and the process-wide records the
// watcher, the reader and the copy commands share.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace peloryx::clipboard {

struct ClipboardImage {
  enum class Kind { Unchanged, Png, Rgba };
  Kind kind = Kind::Unchanged;
  std::string key;    // "img" content key
  std::string bytes;  // PNG file bytes (Png) or RGBA pixels (Rgba)
  uint32_t width = 0;
  uint32_t height = 0;

  static ClipboardImage unchanged(std::string key) {
    return {Kind::Unchanged, std::move(key), {}, 0, 0};
  }
  static ClipboardImage png(std::string bytes, std::string key) {
    return {Kind::Png, std::move(key), std::move(bytes), 0, 0};
  }
  static ClipboardImage rgba(std::string bytes, std::string key, uint32_t width, uint32_t height) {
    return {Kind::Rgba, std::move(key), std::move(bytes), width, height};
  }
};

struct ClipboardSnapshot {
  std::vector<std::string> files;   // canonical, existing, no duplicates
  std::optional<std::string> text;  // untrimmed, never blank
  std::optional<ClipboardImage> image;
};

// What the program last knows to be on the clipboard, because it wrote it
// or already handled it.
struct OwnWriteKey {
  std::vector<std::string> last_files;
  std::optional<std::string> last_text_key;
  std::optional<std::string> last_image_key;
  // The text the program itself wrote last. Unlike last_text_key it is not
  // replaced by what the watcher reads, so a read of the previous content
  // that races our own write cannot make the watcher store our text.
  std::optional<std::string> own_text_key;
  // The text our own write replaced, until the watcher reads other text: a
  // read of it meanwhile was taken before our write reached the clipboard,
  // and is no new copy.
  std::optional<std::string> replaced_text_key;
  // The image the program itself wrote last, kept until the watcher has
  // seen it: a read of the earlier clipboard processed after our copy
  // clears last_image_key, and the next read must still know the picture.
  std::optional<std::string> own_image_key;
};

// Holds the record's mutex for as long as it lives.
class OwnWriteKeyLock {
 public:
  OwnWriteKeyLock();
  OwnWriteKey* operator->() { return m_record; }
  OwnWriteKey& operator*() { return *m_record; }

 private:
  std::unique_lock<std::mutex> m_lock;
  OwnWriteKey* m_record;
};

inline OwnWriteKeyLock lock_own_write_key() {
  return OwnWriteKeyLock();
}

// Notes a text (by its key) the program is about to put on the clipboard,
// so that the watcher stores neither it nor the text it replaces.
inline void record_own_text_key(std::string key) {
  auto own = lock_own_write_key();
  if (own->last_text_key != key) own->replaced_text_key = own->last_text_key;
  own->own_text_key = key;
  own->last_text_key = std::move(key);
}

// Notes an image the program is about to put on the clipboard, so that
// the watcher does not store it.
inline void record_own_image_key(std::string key) {
  auto own = lock_own_write_key();
  own->own_image_key = key;
  own->last_image_key = std::move(key);
}

// The key a read may answer Unchanged for: the image seen last, else our
// own copy that the watcher has not seen yet.
inline std::optional<std::string> known_image_key(const OwnWriteKey& own) {
  return own.last_image_key ? own.last_image_key : own.own_image_key;
}

// Signals between the change sources, the watcher loop and the writers.
struct WatcherFlags {
  std::atomic<bool> clipboard_changed{true};  // read at the next tick
  std::atomic<uint32_t> watcher_pid{0};       // running wl-paste notifier
  std::atomic<bool> wayland_watch_active{false};
  std::atomic<bool> gtk_hook_connected{false};
  // Owner changes the GTK hook has seen: a new owner, or the same window
  // taking the clipboard again for new content.
  std::atomic<uint64_t> owner_changes{0};
};

WatcherFlags& watcher_flags();

// Lets the watcher loop sleep until a flag changes instead of waking on
// every beat. Whoever changes a flag the loop waits on calls
// wake_clipboard_watcher() after the store.
struct WatcherWake {
  std::mutex mutex;
  std::condition_variable_any changed;
};
WatcherWake& watcher_wake();
void wake_clipboard_watcher();

// Marks the clipboard as possibly changed (release store) and wakes the
// loop.
inline void flag_clipboard_changed() {
  watcher_flags().clipboard_changed.store(true, std::memory_order_release);
  wake_clipboard_watcher();
}

// True when writes go through wl-copy: WAYLAND_DISPLAY set (any value) and
// the notifier live.
bool wayland_writes_enabled();

}  // namespace peloryx::clipboard
