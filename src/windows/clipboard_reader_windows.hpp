#pragma once
// One look at the Windows clipboard: files, then an image, then text (only
// when no file was found), each part left empty when it cannot be read.
#include <optional>
#include <string>

#include "clipboard/clipboard_records.hpp"

namespace peloryx::windows {

// Never fails. Blocks while it waits for the clipboard. An image whose key
// equals `own_image_key` reads as Unchanged, without its pixels.
clipboard::ClipboardSnapshot read_clipboard_windows(
    const std::optional<std::string>& own_image_key);

// The image read straight from the Win32 clipboard, for when the library
// cannot give one: registered "PNG" data as it is (signature checked only),
// else the CF_BITMAP picture decoded.
std::optional<clipboard::ClipboardImage> read_image_directly(
    const std::optional<std::string>& own_image_key);

}  // namespace peloryx::windows
