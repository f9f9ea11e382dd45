// The shared code's platform calls, answered by the Windows adapters: the
// sound playback, the autostart commands and the clipboard read of
// paste_to_shelf.
#include "clipboard/reader.hpp"
#include "core/autostart.hpp"
#include "reminders/sound_playback.hpp"
#include "windows/autostart_windows.hpp"
#include "windows/clipboard_reader_windows.hpp"
#include "windows/sound_windows.hpp"

namespace peloryx::reminders {

PlaySoundResult play_sound_blocking(SoundKind kind, unsigned volume) {
  return windows::play_sound_blocking_windows(kind, volume);
}

void stop_playback() {
  windows::stop_playback_windows();
}

}  // namespace peloryx::reminders

namespace peloryx::core {

bool is_autostart_enabled() {
  return windows::is_autostart_enabled_windows();
}

bool set_autostart(bool enabled) {
  return windows::set_autostart_windows(enabled);
}

}  // namespace peloryx::core

namespace peloryx::clipboard {

ClipboardSnapshot read_clipboard(const std::optional<std::string>& own_image_key) {
  return windows::read_clipboard_windows(own_image_key);
}

}  // namespace peloryx::clipboard
