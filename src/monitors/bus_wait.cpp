#include "monitors/bus_wait.hpp"

#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/stoppable_sleep.hpp"
#include "util/unique_handle.hpp"

namespace peloryx::monitors {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

enum class Watch { Appeared, Unwatchable, Stopped };

// Waits until `name` is created in `dir`. Unwatchable when the folder
// cannot be watched (missing) or stops being watchable (removed, moved).
Watch wait_for_entry(const std::stop_token& stop, const std::string& dir, const std::string& name) {
  const util::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const util::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!watch || !wake) return Watch::Unwatchable;
  if (::inotify_add_watch(watch.get(), dir.c_str(),
                          IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0)
    return Watch::Unwatchable;
  const std::string path = dir + "/" + name;
  // Created between the failed connection and the watch.
  if (exists(path)) return Watch::Appeared;

  const std::stop_callback on_stop(stop, [&wake] {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake.get(), &one, sizeof one);
  });
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    if (stop.stop_requested()) return Watch::Stopped;
    pollfd fds[2] = {{watch.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return Watch::Unwatchable;
    }
    if (fds[1].revents) return Watch::Stopped;
    bool gone = false;
    for (;;) {
      const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) gone = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    // Looked up rather than matched by name: a lost event (queue overflow)
    // cannot leave the wait hanging on a socket that is there.
    if (exists(path)) return Watch::Appeared;
    if (gone) return Watch::Unwatchable;
  }
}

}  // namespace

std::optional<std::string> unix_socket_path(std::string_view address) {
  constexpr std::string_view kPrefix = "unix:";
  // Several entries are tried in turn by the client: no single file to wait for.
  if (address.substr(0, kPrefix.size()) != kPrefix || address.find(';') != std::string_view::npos)
    return std::nullopt;
  std::string_view rest = address.substr(kPrefix.size());
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (pair.substr(0, 5) != "path=") continue;
    const std::string escaped(pair.substr(5));
    gchar* path = g_uri_unescape_string(escaped.c_str(), nullptr);
    if (!path) return std::nullopt;
    std::string out(path);
    g_free(path);
    if (out.empty() || out.front() != '/') return std::nullopt;
    return out;
  }
  return std::nullopt;
}

bool rest_before_reconnect(std::stop_token stop, const std::string& address,
                           std::chrono::milliseconds delay) {
  const auto earliest = std::chrono::steady_clock::now() + delay;
  if (const auto path = unix_socket_path(address); path && !exists(*path)) {
    const size_t slash = path->find_last_of('/');
    const std::string dir = slash == 0 ? "/" : path->substr(0, slash);
    if (wait_for_entry(stop, dir, path->substr(slash + 1)) == Watch::Stopped) return false;
  }
  // Attempts stay at least `delay` apart, also when the socket came at once.
  return util::sleep_until(stop, earliest);
}

}  // namespace peloryx::monitors
