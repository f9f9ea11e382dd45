#pragma once
// Putting text, a file and an image on the Windows clipboard. Each write
// first records what it writes in the own-write record, so the watcher does
// not store the program's own copy again. Every step answers nothing on
// success or the message the page shows.
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::windows {

using CopyError = std::optional<std::string>;

// Text as CF_UNICODETEXT.
CopyError write_text_to_clipboard_windows(const std::string& text);

// Blocking step: a one-path CF_HDROP list. "File does not exist" when the
// path is gone.
CopyError set_clipboard_files_windows(const std::string& path_text);

// Blocking step: PNG or BMP file bytes (told by the signature) as an sRGB
// DIBv5 and "PNG"; "Gagal mendekode berkas gambar: ..." for anything else.
CopyError set_clipboard_image_windows(std::string_view file_bytes);

// The bodies behind the two copy commands, given the path the shelf access
// guard has already canonicalised and allowed.
CopyError copy_checked_file_to_clipboard_windows(const std::string& checked_path);
CopyError copy_checked_image_to_clipboard_windows(const std::string& checked_path);

}  // namespace peloryx::windows
