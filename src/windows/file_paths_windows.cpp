// The shelf's and history's file-system helpers on Windows. Their callers
// speak errno values (the C runtime's, as on Linux), so the system's codes
// are mapped onto those.
#include <winsock2.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "clipboard/file_paths.hpp"
#include "windows/file_errors.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {

// Failures where a name cannot resolve count as missing (ENOENT), and sharing conflicts count as
// denied access (EACCES). Any code not listed here falls back to EIO.
int errno_from_system_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    default:
      return EIO;
  }
}

}  // namespace peloryx::windows

namespace peloryx::clipboard {
namespace {

int errno_of(DWORD code) {
  return windows::errno_from_system_error(code);
}

}  // namespace

std::string system_error_text(int error) {
  return std::strerror(error);
}

std::optional<std::string> canonical_path(const std::string& path, int& error) {
  // Past an embedded NUL the wide C string would be cut short and name a different file, so such a
  // path is reported as missing before any system call.
  if (path.empty() || path.find('\0') != std::string::npos) {
    error = ENOENT;
    return std::nullopt;
  }
  std::error_code ec;
  auto canonical = windows::canonicalize_path(path, ec);
  if (!canonical) {
    // ec carries the raw system code from canonicalize_path, so it is narrowed back to DWORD for
    // the errno mapping.
    error = errno_of(static_cast<DWORD>(ec.value()));
    return std::nullopt;
  }
  error = 0;
  return canonical;
}

int stat_error(const std::string& path) {
  if (path.find('\0') != std::string::npos) return ENOENT;
  // Any attributes at all mean the path exists; only a failure's code is translated.
  if (GetFileAttributesW(windows::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
  return errno_of(GetLastError());
}

}  // namespace peloryx::clipboard
