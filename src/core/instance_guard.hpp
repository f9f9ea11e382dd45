#pragma once
// One running instance per user, through a listening Unix socket.
#include <optional>
#include <string>

namespace peloryx::core {

enum class GuardState { Held, Duplicate, Unguarded };

struct InstanceGuard {
  GuardState state = GuardState::Unguarded;
  int fd = -1;  // the listening socket while held
  std::string path;
};

// XDG_RUNTIME_DIR when it is an absolute path, else ".local/share/peloryx"
// under HOME (created, mode 0700); nothing without either.
std::optional<std::string> instance_socket_dir();

// A close-on-exec, non-blocking listening socket bound at `path`; throws
// std::system_error. The half-made socket is closed on failure.
int bind_instance_socket(const std::string& path);

// Takes the guard: keeps `handed_on`, the socket a restarted run received
// from the run before it, when it still listens at the guard's path (else
// closes it); otherwise binds the socket, or finds a live instance behind it
// (Duplicate), or clears a stale socket file and binds again.
InstanceGuard acquire_instance_guard(int handed_on = -1);

// Accepts and closes every connection on the held socket from the GUI loop,
// so probes of later starts never pile up in a full listen queue.
void serve_instance_socket(int fd);

}  // namespace peloryx::core
