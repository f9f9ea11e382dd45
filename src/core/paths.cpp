/*
 * Resolves per-user folders from XDG_DATA_HOME or HOME, using only values that are valid UTF-8,
 * and creates each folder as private before returning its path.
 */
#include "core/paths.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/text.hpp"

namespace peloryx::core {

std::optional<std::string> env_utf8(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  // Invalid UTF-8 is treated as unset, so callers take their fallback.
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> env_absolute_dir(const char* name) {
  auto value = env_utf8(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

void ensure_private_dir(const std::string& path) {
  std::error_code ec;
  // The error is ignored, and chmod runs even when creation failed.
  std::filesystem::create_directories(path, ec);
  ::chmod(path.c_str(), 0700);
}

std::string get_data_dir() {
  std::string base;
  if (auto xdg = env_absolute_dir("XDG_DATA_HOME")) {
    base = *xdg;
  } else if (auto home = env_utf8("HOME")) {
    base = *home + "/.local/share";
  } else {
    // With neither variable set, the folder is relative to the working directory.
    base = "./.local/share";
  }
  std::string dir = base + "/peloryx";
  ensure_private_dir(dir);
  return dir;
}

std::string get_clipboard_images_dir() {
  std::string dir = get_data_dir() + "/clipboard_images";
  ensure_private_dir(dir);
  return dir;
}

std::string get_transfers_dir() {
  std::string dir = get_data_dir() + "/transfers";
  ensure_private_dir(dir);
  return dir;
}

std::string get_pictures_dir() {
  // Without HOME this gives "./Pictures/Peloryx".
  const std::string home = env_utf8("HOME").value_or(".");
  std::string dir = home + "/Pictures/Peloryx";
  ensure_private_dir(dir);
  return dir;
}

}  // namespace peloryx::core
