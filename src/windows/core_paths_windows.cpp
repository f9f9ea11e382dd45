// The folder helpers of the core on Windows: the Windows folders, created
// with their parents and no permission step.
#include <winsock2.h>
#include <windows.h>

#include <filesystem>

#include "core/paths.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::core {

// The first call asks for the size, which counts the terminating null: a 5-character value reports
// 6, the buffer holds 6 and the second call returns 5. A first answer of zero means the variable
// is unset. A second answer of zero (an empty value, or a failure) gives nothing. So does a second
// answer at or above the buffer size, which means the value grew between the two calls.
std::optional<std::string> env_utf8(const char* name) {
  const std::wstring wide_name = windows::to_wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  return windows::to_utf8_strict(value);
}

// A value that is relative, unset or not valid UTF-8 gives nothing, so callers only ever see
// absolute folders.
std::optional<std::string> env_absolute_dir(const char* name) {
  auto value = env_utf8(name);
  if (!value || !std::filesystem::path(windows::to_wide(*value)).is_absolute()) return std::nullopt;
  return value;
}

// Errors are ignored and no permissions are set, so a failure shows up later when the folder is
// used.
void ensure_private_dir(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(windows::to_wide(path)), ec);
}

std::string get_data_dir() {
  return windows::get_data_dir_windows();
}
std::string get_clipboard_images_dir() {
  return windows::get_clipboard_images_dir_windows();
}
std::string get_transfers_dir() {
  return windows::get_transfers_dir_windows();
}
std::string get_pictures_dir() {
  return windows::get_pictures_dir_windows();
}

}  // namespace peloryx::core
