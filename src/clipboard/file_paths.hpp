#pragma once
// File-system helpers shared by the shelf, the access guard and the image
// cache: canonical paths, folder containment and error texts.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/path_within.hpp"

namespace peloryx::clipboard {

// The system's text for an errno value (thread-safe).
std::string system_error_text(int error);

// Absolute path with every link, "." and ".." resolved; the path must exist.
// On failure answers nothing and sets `error` to the errno value.
std::optional<std::string> canonical_path(const std::string& path, int& error);

// Folder containment, the same rule on Linux and Windows.
using util::path_is_within;

// True for the errors that mean the path really is not there. Permission,
// I/O and unmounted-drive errors say nothing about the file itself.
inline bool error_means_gone(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// Examines `path` following links: 0 when it can be examined, else errno.
int stat_error(const std::string& path);

// Which file a path or descriptor names (device and file number), and
// whether it is a regular file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool regular_file = false;
};

// Examines `path` following links: 0 and its identity, else errno.
int examine_file(const std::string& path, FileIdentity& identity);

// Opens `path` for reading without following a final link and without
// blocking on a pipe or device; -1 with `error` set otherwise (ELOOP for a
// final link).
int open_without_final_link(const std::string& path, int& error);

// The identity and status of an open file: 0, else errno.
int examine_open_file(int fd, FileIdentity& identity, struct stat& status);

}  // namespace peloryx::clipboard
