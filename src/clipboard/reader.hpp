#pragma once
// One look at the system clipboard: files, image and text, through
// wl-paste while the Wayland notifier is live, else GTK on the GUI thread,
// else the clipboard library on a connection of its own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_records.hpp"

namespace peloryx::clipboard {

// Never fails: a failing part is left out. Never call it on the GUI thread.
ClipboardSnapshot read_clipboard(const std::optional<std::string>& own_image_key);

struct ClipboardRead {
  ClipboardSnapshot snapshot;
  // The GUI thread did not answer within the limit, so the snapshot says
  // nothing about what the clipboard holds beyond the fallback's answer.
  bool gui_timed_out = false;
};
// read_clipboard, telling the watcher whether the GTK route timed out.
ClipboardRead read_clipboard_checked(const std::optional<std::string>& own_image_key);

// Canonical existing paths named by the "file://" lines of `text`, in order,
// without duplicates.
std::vector<std::string> parse_file_list(std::string_view text);

// Appends `path` to `files` when it exists, canonicalises and is not listed.
void append_existing_path(std::vector<std::string>& files, const std::string& path);

struct DecodedImage {
  std::string png;
  std::string key;
};
// PNG bytes pass through; BMP is decoded and re-encoded. Nothing for other
// formats, damaged data or pictures beyond the pixel limit.
std::optional<DecodedImage> decode_clipboard_image(std::string_view bytes);

// How long the GTK route waits for the GUI thread.
inline constexpr std::chrono::milliseconds kGtkReadLimit{2000};

}  // namespace peloryx::clipboard
