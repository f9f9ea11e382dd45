#pragma once
// The reader's routes to the clipboard, one file each: wl-paste
// (reader_wayland.cpp), GTK through the GUI thread (reader_gtk.cpp) and the
// clipboard library (reader_library.cpp). reader.cpp picks among them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/reader.hpp"

namespace peloryx::clipboard::routes {

// True when the text is empty once trimmed.
bool is_blank(std::string_view text);
// The lines of `text`, each without its "\r".
std::vector<std::string> split_lines(std::string_view text);

// What wl-paste reads; nothing when wl-paste could not be started.
std::optional<ClipboardSnapshot> read_wayland(const std::optional<std::string>& own_image_key);

enum class GtkOutcome { Answered, TimedOut, Closed };
// What GTK reads into `out`, unless the GUI thread did not answer in time
// or its loop has ended.
GtkOutcome read_gtk(const std::optional<std::string>& own_image_key, ClipboardSnapshot& out);

// What the clipboard library reads.
ClipboardSnapshot read_library(const std::optional<std::string>& own_image_key);
// True while the library holds a transfer for the next read (see
// ClipboardLibrary::transfer_pending).
bool library_transfer_pending();

}  // namespace peloryx::clipboard::routes
