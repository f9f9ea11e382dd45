// Which file a path or an open descriptor names on Windows: the volume's
// serial number and the file index, as the shelf access guard compares
// them between its check and the open.
#include <winsock2.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "clipboard/file_paths.hpp"
#include "windows/file_errors.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::clipboard {
namespace {

int errno_of(DWORD code) {
  return windows::errno_from_system_error(code);
}

int identity_of(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return errno_of(GetLastError());
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  // A link opened as itself carries the reparse attribute: not a regular file.
  identity.regular_file =
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  return 0;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

int examine_file(const std::string& path, FileIdentity& identity) {
  if (path.find('\0') != std::string::npos) return ENOENT;
  // Folders open only with backup semantics; links are followed.
  HANDLE handle = CreateFileW(windows::to_wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
  const int failed = identity_of(handle, identity);
  CloseHandle(handle);
  return failed;
}

int open_without_final_link(const std::string& path, int& error) {
  if (path.find('\0') != std::string::npos) {
    error = ENOENT;
    return -1;
  }
  // The link itself, not its target, is opened: its identity then differs
  // from the checked file's.
  HANDLE handle =
      CreateFileW(windows::to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = errno_of(GetLastError());
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    error = EMFILE;
    return -1;
  }
  error = 0;
  return fd;
}

int examine_open_file(int fd, FileIdentity& identity, struct stat& status) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (const int failed = identity_of(handle, identity); failed != 0) return failed;
  if (::fstat(fd, &status) != 0) return errno;
  return 0;
}

}  // namespace peloryx::clipboard
