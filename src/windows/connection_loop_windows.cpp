// Connections of one sharing run on Windows. Winsock has no epoll: the
// accept loop gives each admitted connection a thread of its own, which
// waits for its requests with WSAPoll (also watching the run's stop) and
// serves them with the blocking stream. The connection limits bound the
// threads (at most kMaxConnections, and kMostWaiting that wait for a slot).
// A request and the admission meet the same rules as on Linux
// (request_serving.cpp): a newcomer to a full server waits for its first
// request, which takes over the slot of a connection that carries no live
// session and has no request under way; the taken-over socket is shut,
// which ends its thread.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/download_lookup.hpp"
#include "sharing/sharing_server.hpp"
#include "sharing/socket_calls.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {

using Clock = std::chrono::steady_clock;

class ConnectionPool {
 public:
  // The accept loop has ended: connections end after their current request.
  std::atomic<bool> closing{false};
};

namespace {

// How often the accept loop looks at the run's state while nothing happens.
constexpr int kAcceptWakeMs = 1'000;

SOCKET as_socket(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

}  // namespace

SharingContext::SharingContext() = default;

SharingContext::~SharingContext() {
  for (const auto& connection : open_connections) closesocket(as_socket(connection->fd));
}

namespace {

std::string peer_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    auto v4 = reinterpret_cast<const sockaddr_in&>(peer);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
  } else if (peer.ss_family == AF_INET6) {
    auto v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return text;
  }
  return "127.0.0.1";
}

void refuse_connection(SOCKET s) {
  const std::string text = refusal_text();
  ::send(s, text.data(), static_cast<int>(text.size()), 0);
}

bool ending(SharingContext& context) {
  return context.pool->closing.load() || context.server->stopped();
}

// Waits until the connection has bytes, the time is up or the run stops:
// true only for bytes. A connection given up ends here too (its shutdown
// normally wakes the wait at once).
bool wait_readable(SharingContext& context, Connection& connection, Clock::time_point until) {
  const int fd = connection.fd;
  for (;;) {
    if (ending(context) || connection.lease.load() == Connection::kGivenUp) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    // A request that came in time is answered, however late this thread
    // gets to it.
    if (left <= 0) return bytes_waiting(fd);
    WSAPOLLFD fds[2] = {{as_socket(fd), POLLRDNORM, 0},
                        {as_socket(context.server->stop_fd()), POLLRDNORM, 0}};
    const int ready = WSAPoll(fds, 2, static_cast<INT>(std::min<long long>(left, kAcceptWakeMs)));
    if (ready == SOCKET_ERROR) return false;
    if (ready == 0) continue;
    if ((fds[1].revents & POLLRDNORM) != 0) return false;
    // A peer that closed or failed is readable too; the read tells.
    return true;
  }
}

// Serves the requests of one connection until it closes, goes idle too
// long or the run ends.
void serve(SharingContext& context, Connection& connection) {
  const SharingOptions& options = context.options;
  SocketStream stream(connection.fd, context.server->stop_fd(), options.io_timeout);
  auto wait_until = Clock::now() + options.first_byte_timeout;
  for (;;) {
    if (ending(context) || connection.lease.load() == Connection::kGivenUp) return;
    if (connection.buffer.size() == 0 && !wait_readable(context, connection, wait_until)) return;
    switch (serve_request(context, connection, stream)) {
      case Served::kNothing:
        continue;
      case Served::kClose:
        return;
      case Served::kKeptAlive:
        wait_until = Clock::now() + options.idle_timeout;
        break;
    }
  }
}

void close_connection(SharingContext& context, Connection& connection) {
  const std::unique_ptr<Connection> owned = unlist_connection(context, connection);
  closesocket(as_socket(connection.fd));
}

// The connection is the run's (open_connections); this thread closes it.
void run_connection(std::shared_ptr<SharingContext> context, Connection* connection) {
  try {
    serve(*context, *connection);
  } catch (...) {
    // Memory ran out between requests: the connection ends like any other.
    util::report_unexpected("Koneksi ponsel terputus", std::current_exception());
  }
  close_connection(*context, *connection);
  give_back_connection_reader(*context);
}

}  // namespace

void run_sharing_server(std::shared_ptr<SharingContext> context) {
  const std::shared_ptr<HttpServer> server = context->server;
  context->pool = std::make_unique<ConnectionPool>();
  const SharingOptions& options = context->options;
  for (;;) {
    WSAPOLLFD fds[2] = {{as_socket(server->listen_fd()), POLLRDNORM, 0},
                        {as_socket(server->stop_fd()), POLLRDNORM, 0}};
    const int ready = WSAPoll(fds, 2, kAcceptWakeMs);
    if (ready == SOCKET_ERROR) break;
    if ((fds[1].revents & POLLRDNORM) != 0 || server->stopped()) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    if ((fds[0].revents & POLLRDNORM) == 0) continue;

    sockaddr_storage peer{};
    int length = sizeof peer;
    const SOCKET accepted =
        ::accept(as_socket(server->listen_fd()), reinterpret_cast<sockaddr*>(&peer), &length);
    if (accepted == INVALID_SOCKET) {
      const int error = WSAGetLastError();
      if (error == WSAEMFILE || error == WSAENOBUFS) {
        // Out of sockets: give the open connections time to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    if (!context->state->running.load() || server->stopped()) {
      closesocket(accepted);
      break;
    }
    const std::string address = peer_text(peer);
    const Admission admission = context->admit_connection(address);
    if (admission == Admission::kRefused) {
      refuse_connection(accepted);
      closesocket(accepted);
      continue;
    }
    // A child the program starts never holds a phone's connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    u_long non_blocking = 1;
    ioctlsocket(accepted, FIONBIO, &non_blocking);
    const BOOL on = TRUE;
    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    const DWORD send_limit =
        static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(options.io_timeout.count(), 1));
    ::setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_limit),
                 sizeof send_limit);
    Connection* connection = nullptr;
    try {
      auto owned = std::make_unique<Connection>(static_cast<int>(accepted), address);
      if (admission == Admission::kWaiting) owned->place = Connection::kWaiting;
      {
        std::lock_guard lock(context->connections_mutex);
        owned->serial = ++context->connections_taken;
        context->open_connections.push_back(std::move(owned));
        connection = context->open_connections.back().get();
      }
      std::thread(run_connection, context, connection).detach();
    } catch (...) {
      util::report_unexpected("Koneksi ponsel tidak dapat diterima", std::current_exception());
      if (connection) {
        close_connection(*context, *connection);
      } else {
        context->release_connection(address, admission);
        closesocket(accepted);
      }
    }
  }
  // Every connection watches the stop signal or the closing flag and ends
  // after its current request.
  context->pool->closing.store(true);
  server->close_listener();
}

}  // namespace peloryx::sharing
