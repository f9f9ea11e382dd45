/*
 * POSIX-style file helpers for util, built on the C runtime with UTF-16 paths. The steps that make
 * files private do nothing here. replace_file uses MoveFileExW so that an existing target is
 * overwritten, and maps its error codes onto errno.
 */
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <cerrno>
#include <climits>

#include "util/file_io.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::util {

int create_private_file(const std::string& path, bool exclusive) {
  // Exclusive creation fails if the file exists; otherwise an existing file is truncated.
  // _O_NOINHERIT keeps the descriptor out of child processes.
  const int mode_flags = exclusive ? _O_EXCL : _O_TRUNC;
  return _wopen(windows::to_wide(path).c_str(),
                _O_WRONLY | _O_CREAT | mode_flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

long write_some(int fd, const char* data, size_t size) {
  // Writes are clamped to INT_MAX, so a caller with more data must loop on the count returned.
  return _write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

void make_private(int /*fd*/) {}
int close_file(int fd) {
  return _close(fd);
}
long current_process_id() {
  return _getpid();
}

int stat_path(const std::string& path, FileStatus& status) {
  struct _stat64 st {};
  if (_wstat64(windows::to_wide(path).c_str(), &st) != 0) return errno;
  status.is_dir = (st.st_mode & _S_IFMT) == _S_IFDIR;
  status.size = static_cast<int64_t>(st.st_size);
  return 0;
}

int remove_file(const std::string& path) {
  return _wunlink(windows::to_wide(path).c_str());
}

int replace_file(const std::string& from, const std::string& to) {
  // The C runtime's rename refuses a name that is taken; POSIX replaces it.
  if (MoveFileExW(windows::to_wide(from).c_str(), windows::to_wide(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING))
    return 0;
  // Errors not listed here all become EIO.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

void make_path_private(const std::string& /*path*/) {}

}  // namespace peloryx::util
