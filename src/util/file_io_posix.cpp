/*
 * POSIX versions of the platform file calls, each a thin wrapper over one system call. Failures
 * come back as the call's own -1 with errno set, except stat_path, which returns the errno value
 * itself. Files are opened close-on-exec, so children started by the program do not inherit them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/file_io.hpp"

namespace peloryx::util {

int create_private_file(const std::string& path, bool exclusive) {
  // The mode 0600 applies only when open creates the file; a truncated existing file keeps its
  // mode, which is what make_private is for.
  const int mode_flags = exclusive ? O_EXCL : O_TRUNC;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | mode_flags | O_CLOEXEC | O_NOCTTY, 0600);
}

long write_some(int fd, const char* data, size_t size) {
  // May write fewer than `size` bytes or be interrupted; the return is the count actually written.
  return ::write(fd, data, size);
}
void make_private(int fd) {
  ::fchmod(fd, 0600);
}
int close_file(int fd) {
  return ::close(fd);
}
long current_process_id() {
  return ::getpid();
}

int stat_path(const std::string& path, FileStatus& status) {
  struct stat st {};
  // Returns the positive errno value, not -1, so a caller can test against ENOENT directly.
  if (::stat(path.c_str(), &st) != 0) return errno;
  status.is_dir = S_ISDIR(st.st_mode);
  status.size = static_cast<int64_t>(st.st_size);
  return 0;
}

int remove_file(const std::string& path) {
  return ::unlink(path.c_str());
}
int replace_file(const std::string& from, const std::string& to) {
  // On POSIX rename replaces an existing file at `to` in one step.
  return std::rename(from.c_str(), to.c_str());
}
void make_path_private(const std::string& path) {
  ::chmod(path.c_str(), 0600);
}

}  // namespace peloryx::util
