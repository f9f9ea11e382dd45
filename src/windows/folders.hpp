#pragma once
// The Windows folders of the program and canonical paths in the form a
// user would type them (no "\\?\" prefix).
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace peloryx::windows {

// LOCALAPPDATA, else APPDATA, else USERPROFILE (the first that is set and
// valid Unicode), else ".", joined with "peloryx". Created with its parents;
// failures are ignored. Never fails.
std::string get_data_dir_windows();

// USERPROFILE joined with "Pictures", else "." alone, then "Peloryx".
// Created with its parents; failures are ignored. Never fails.
std::string get_pictures_dir_windows();

// "clipboard_images" and "transfers" under the data folder, created, no
// permission step.
std::string get_clipboard_images_dir_windows();
std::string get_transfers_dir_windows();

// A program of the system by its full path under the System32 folder, so
// that no folder of ours or the working folder is ever searched for it.
// `name` is relative to System32, e.g. "reg.exe".
std::string system_program_path(std::string_view name);
inline std::string powershell_path() {
  return system_program_path("WindowsPowerShell\\v1.0\\powershell.exe");
}

// The final path of an existing file or folder (links and junctions
// resolved) without the extended-length prefix. On failure answers nothing
// and sets `error` to the system's error.
std::optional<std::string> canonicalize_path(const std::string& path, std::error_code& error);

// "\\?\UNC\server\share" -> "\\server\share"; "\\?\C:\x" -> "C:\x"; any
// other text unchanged (a volume name in braces keeps its prefix).
std::string strip_verbatim_prefix(std::string_view text);

}  // namespace peloryx::windows
