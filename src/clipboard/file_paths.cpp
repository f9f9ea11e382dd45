/*
 * Wraps POSIX path calls for the shelf and cache code. canonical_path resolves links, and the stat
 * helpers answer an errno value or a device and file number. open_without_final_link and
 * examine_open_file give the identity of what was actually opened, in the same form examine_file
 * gives for a path, so the two can be compared. Every function reports failure as an errno value
 * rather than by throwing.
 */
#include "clipboard/file_paths.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "util/unique_handle.hpp"

namespace peloryx::clipboard {

std::string system_error_text(int error) {
  return std::system_category().message(error);
}

std::optional<std::string> canonical_path(const std::string& path, int& error) {
  // A string with an embedded NUL would be cut short by c_str() and name a different file, so it
  // is refused as ENOENT, like an empty one.
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = ENOENT;
    return std::nullopt;
  }
#ifdef O_PATH
  // The kernel names what it opened: two calls instead of one readlink per
  // component. Without /proc, realpath does it.
  util::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd.get());
  std::string named(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link, named.data(), named.size());
  fd.reset();
  // readlink does not terminate its answer. A length equal to the buffer size may have been cut
  // off, and an answer not starting with '/' is not a usable path, so both cases fall through to
  // realpath.
  if (length > 0 && static_cast<std::size_t>(length) < named.size() && named.front() == '/') {
    named.resize(static_cast<std::size_t>(length));
    error = 0;
    return named;
  }
#endif
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  return std::string(resolved.get());
}

int stat_error(const std::string& path) {
  if (path.find('\0') != std::string::npos) return ENOENT;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

int examine_file(const std::string& path, FileIdentity& identity) {
  if (path.find('\0') != std::string::npos) return ENOENT;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
              S_ISREG(st.st_mode)};
  return 0;
}

int open_without_final_link(const std::string& path, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Reads of a regular file never block; the flag only kept the open from
  // waiting on a pipe or device (it is the only status flag set).
  ::fcntl(fd, F_SETFL, 0);
  error = 0;
  return fd;
}

int examine_open_file(int fd, FileIdentity& identity, struct stat& status) {
  if (::fstat(fd, &status) != 0) return errno;
  identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
              S_ISREG(status.st_mode)};
  return 0;
}

}  // namespace peloryx::clipboard
