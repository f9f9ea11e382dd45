#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <climits>

#include "util/file_io.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::util {

int create_private_file(const std::string& path, bool exclusive) {
  const int mode_flags = exclusive ? _O_EXCL : _O_TRUNC;
  return _wopen(windows::to_wide(path).c_str(),
                _O_WRONLY | _O_CREAT | mode_flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

long write_some(int fd, const char* data, size_t size) {
  return _write(fd, data, static_cast<unsigned>(size > INT_MAX ? INT_MAX : size));
}

void make_private(int /*fd*/) {}
int close_file(int fd) { return _close(fd); }
long current_process_id() { return _getpid(); }

}  // namespace peloryx::util
