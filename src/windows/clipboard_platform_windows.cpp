// The clipboard subsystem's platform steps on Windows: its writes go through
// Win32, and its watcher is the sequence-number thread.
#include <mutex>

#include "clipboard/copy.hpp"
#include "clipboard/watcher.hpp"
#include "windows/clipboard_copy_windows.hpp"
#include "windows/clipboard_watcher_windows.hpp"

namespace peloryx::clipboard {

std::string write_text_to_system_clipboard(const std::string& text) {
  return windows::write_text_to_clipboard_windows(text).value_or(std::string());
}

std::string write_phone_text_to_clipboard(const std::string& text) {
  return windows::write_text_to_clipboard_windows(text).value_or(std::string());
}

std::string copy_checked_image_to_clipboard(const CheckedPath& checked) {
  return windows::copy_checked_image_to_clipboard_windows(checked.path).value_or(std::string());
}

std::string copy_checked_file_to_clipboard(const CheckedPath& checked) {
  return windows::copy_checked_file_to_clipboard_windows(checked.path).value_or(std::string());
}

void start_clipboard_watchers(const core::DbHandle& db) {
  static std::once_flag started;
  std::call_once(started, [&] { windows::start_clipboard_watchers_windows(db); });
}

// The watcher starts no program of its own on Windows: nothing to stop. Its
// thread ends with the process.
void stop_clipboard_watcher() {}

}  // namespace peloryx::clipboard
