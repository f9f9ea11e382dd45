/*
 * Keeps one instance per user through a listening Unix socket at a fixed name in a per-user
 * folder. acquire_instance_guard first keeps a socket handed on from a previous run if it still
 * listens at that path; otherwise it binds a new one. When binding fails, instance_answers tells a
 * live instance (Duplicate) from a stale file, which is unlinked before one more bind. Once the
 * socket is held, serve_instance_socket drains connections from the GLib loop.
 */
#include "core/instance_guard.hpp"

#include <errno.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/paths.hpp"

namespace peloryx::core {
namespace {

// An empty path, a path with no room left for the terminating NUL, or a path with an embedded NUL
// is refused. An embedded NUL would silently shorten the address. The zero fill supplies the
// terminator.
bool make_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// True when something listens at `path`. The probe never blocks: a full
// listen queue (EAGAIN) also means a live listener.
bool instance_answers(const std::string& path) {
  sockaddr_un addr{};
  if (!make_address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  // Any other error, such as a refused connection or a missing file, counts as nothing listening.
  return rc == 0 || err == EAGAIN || err == EINPROGRESS;
}

// True when `fd` is a Unix socket listening at `path`.
bool listens_at(int fd, const std::string& path) {
  int listening = 0;
  socklen_t size = sizeof listening;
  // SO_ACCEPTCONN rules out a socket that is bound but not listening.
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening)
    return false;
  sockaddr_un bound{}, wanted{};
  socklen_t length = sizeof bound;
  if (!make_address(path, wanted) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      bound.sun_family != AF_UNIX)
    return false;
  // Both addresses are zero-filled, so comparing the whole buffer compares just the paths.
  return std::strncmp(bound.sun_path, wanted.sun_path, sizeof bound.sun_path) == 0;
}

}  // namespace

std::optional<std::string> instance_socket_dir() {
  if (auto runtime = env_absolute_dir("XDG_RUNTIME_DIR")) return runtime;
  auto home = env_utf8("HOME");
  if (!home) return std::nullopt;
  std::string dir = *home + "/.local/share/peloryx";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An error is tolerated when the folder already exists.
  if (ec && !std::filesystem::is_directory(dir)) return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  return dir;
}

int bind_instance_socket(const std::string& path) {
  sockaddr_un addr{};
  // Every refused path, including an empty one, is reported as ENAMETOOLONG.
  if (!make_address(path, addr)) throw std::system_error(ENAMETOOLONG, std::generic_category());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    ::close(fd);
    throw std::system_error(err, std::generic_category());
  }
  return fd;
}

InstanceGuard acquire_instance_guard(int handed_on) {
  InstanceGuard guard;
  auto dir = instance_socket_dir();
  if (dir) guard.path = *dir + "/peloryx.sock";
  if (handed_on >= 0) {
    if (dir && listens_at(handed_on, guard.path)) {
      guard.fd = handed_on;
      guard.state = GuardState::Held;
      return guard;
    }
    ::close(handed_on);
  }
  // Without a folder the guard stays Unguarded with an empty path.
  if (!dir) return guard;
  try {
    guard.fd = bind_instance_socket(guard.path);
    guard.state = GuardState::Held;
    return guard;
  } catch (const std::system_error&) {
    // Taken by a running instance or left stale: the probe below tells which.
  }
  // A live listener means another instance, and its socket file is left in place.
  if (instance_answers(guard.path)) {
    guard.state = GuardState::Duplicate;
    return guard;
  }
  ::unlink(guard.path.c_str());
  // If another start binds between the unlink and this bind, the bind fails and the run goes on
  // Unguarded.
  try {
    guard.fd = bind_instance_socket(guard.path);
    guard.state = GuardState::Held;
  } catch (const std::system_error&) {
    guard.state = GuardState::Unguarded;
  }
  return guard;
}

void serve_instance_socket(int fd) {
  if (fd < 0) return;
  g_unix_fd_add(
      fd, G_IO_IN,
      +[](gint listen_fd, GIOCondition, gpointer) -> gboolean {
        for (;;) {
          const int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
          // The loop ends when accept4 fails. For the non-blocking socket from
          // bind_instance_socket, that happens once the queue is empty.
          if (conn < 0) break;
          ::close(conn);
        }
        return G_SOURCE_CONTINUE;
      },
      nullptr);
}

}  // namespace peloryx::core
