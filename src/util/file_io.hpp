#pragma once
// The few file calls that differ between the platforms. Paths are UTF-8
// text; on Windows they reach the system as UTF-16, never through the ANSI
// code page. Failures answer -1 and leave errno set.
#include <cstddef>
#include <cstdint>
#include <string>

namespace peloryx::util {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for the characters that separate a path's components here.
inline bool is_path_separator(char c) {
#ifdef _WIN32
  if (c == '\\') return true;
#endif
  return c == '/';
}

// Opens `path` for writing, created with mode 0600 where modes exist.
// `exclusive`: fails with EEXIST when the name is taken; else truncates.
int create_private_file(const std::string& path, bool exclusive);
// One write call; retried by the caller.
long write_some(int fd, const char* data, size_t size);
// Sets mode 0600 where modes exist.
void make_private(int fd);
int close_file(int fd);
long current_process_id();

struct FileStatus {
  bool is_dir = false;
  int64_t size = 0;
};
// Examines `path`, following links: 0 and `status` filled, or the errno value.
int stat_path(const std::string& path, FileStatus& status);
// Removes a file (not a folder).
int remove_file(const std::string& path);
// Renames `from` to `to`, replacing a file that holds the name.
int replace_file(const std::string& from, const std::string& to);
// Sets an existing file to mode 0600 where modes exist; failures are ignored.
void make_path_private(const std::string& path);

}  // namespace peloryx::util
