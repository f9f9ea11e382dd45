#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/file_io.hpp"

namespace peloryx::util {

int create_private_file(const std::string& path, bool exclusive) {
  const int mode_flags = exclusive ? O_EXCL : O_TRUNC;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | mode_flags | O_CLOEXEC | O_NOCTTY, 0600);
}

long write_some(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
void make_private(int fd) { ::fchmod(fd, 0600); }
int close_file(int fd) { return ::close(fd); }
long current_process_id() { return ::getpid(); }

}  // namespace peloryx::util
