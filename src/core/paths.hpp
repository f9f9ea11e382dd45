#pragma once
// Per-user folders and the file-URI decoder.
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::core {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_utf8(const char* name);
// Same, but only an absolute path counts (the XDG rules ignore empty and
// relative values).
std::optional<std::string> env_absolute_dir(const char* name);

// Each helper computes its folder afresh, creates it with missing parents
// and sets the folder itself to 0700. Failures are ignored: the caller's
// next file operation reports them.
std::string get_data_dir();
std::string get_clipboard_images_dir();
std::string get_transfers_dir();
std::string get_pictures_dir();

// Creates `path` with its parents and sets the last component to 0700.
void ensure_private_dir(const std::string& path);

// A file URI (or a plain path) to a local path: trimmed, "file://" and
// "file://localhost" prefixes removed, percent escapes decoded, invalid
// UTF-8 replaced by U+FFFD. Refused (nothing answered) when the URI names
// another host or the decoded path holds NUL, CR or LF.
std::optional<std::string> decode_file_uri(std::string_view text);

}  // namespace peloryx::core
