// Connections of one sharing run on Windows. Winsock has no epoll: the
// accept loop gives each admitted connection a thread of its own, which
// waits for its requests with WSAPoll (also watching the run's stop) and
// serves them with the blocking stream. The connection limits bound the
// threads (at most kMaxConnections). The rules a request meets (head and
// stranger limits, time limits, busy answers) are the Linux loop's, and so
// is the admission: a newcomer to a full server takes over the slot of a
// connection that holds no session and has no request under way (see
// ConnectionSlots); the taken-over socket is shut, which ends its thread.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "sharing/connection_answers.hpp"
#include "sharing/routes.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

using Clock = std::chrono::steady_clock;

struct Connection {
  // `lease`: whether the connection's slot may be taken over. Only kOpen
  // may be; its thread moves kOpen to kAnswering around a request, and the
  // accept loop kOpen to kGivenUp, each by a compare-exchange.
  enum Lease : uint8_t { kOpen, kAnswering, kSession, kGivenUp };

  Connection(int fd_, std::string peer_) : fd(fd_), peer(std::move(peer_)) {}
  const int fd;
  const std::string peer;
  std::atomic<uint8_t> lease{kOpen};
  // Its place in the order connections were taken; set before it is listed.
  uint64_t serial = 0;
  boost::beast::flat_buffer buffer{kReadBufferLimit};
};

class ConnectionPool {
 public:
  // The accept loop has ended: connections end after their current request.
  std::atomic<bool> closing{false};
};

SharingContext::SharingContext() = default;

SharingContext::~SharingContext() {
  for (Connection* connection : open_connections) {
    closesocket(static_cast<SOCKET>(static_cast<unsigned>(connection->fd)));
    delete connection;
  }
}

namespace {

constexpr std::size_t kFirstRead = 4096;
// How often the accept loop looks at the run's state while nothing happens.
constexpr int kAcceptWakeMs = 1'000;

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }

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
    if (left <= 0) return false;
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
  const int fd = connection.fd;
  boost::beast::flat_buffer& buffer = connection.buffer;
  SocketStream stream(fd, context.server->stop_fd(), options.io_timeout);
  auto wait_until = Clock::now() + options.first_byte_timeout;
  for (;;) {
    if (ending(context) || connection.lease.load() == Connection::kGivenUp) return;
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    stream.set_deadline(std::nullopt);
    uint64_t budget = kStrangerBytes;
    if (buffer.size() == 0) {
      if (!wait_readable(context, connection, wait_until)) return;
      const auto space = buffer.prepare(kFirstRead);
      const int n = ::recv(as_socket(fd), static_cast<char*>(space.data()),
                           static_cast<int>(space.size()), 0);
      if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) continue;
      if (n <= 0) return;
      buffer.commit(static_cast<std::size_t>(n));
      budget -= static_cast<uint64_t>(n);
    }
    stream.set_timeout(options.io_timeout);
    stream.set_deadline(Clock::now() + options.request_timeout);
    stream.set_read_budget(budget);
    stream.watch_stop(true);
    http::read_header(stream, buffer, parser, ec);
    stream.watch_stop(false);
    if (ec) {
      answer_unreadable_head(stream, fd, ec);
      return;
    }
    if (!context.state->running.load() || context.server->stopped()) return;
    if (refuse_unsupported_coding(stream, fd, parser.get())) return;

    // Being answered, its slot stays with it; given up meanwhile, it ends.
    uint8_t lease = Connection::kOpen;
    if (!connection.lease.compare_exchange_strong(lease, Connection::kAnswering) &&
        lease != Connection::kSession) {
      return;
    }
    HttpExchange exchange(stream, buffer, parser, connection.peer);
    if (context.in_flight.fetch_add(1) >= kMaxHandlers) {
      context.in_flight.fetch_sub(1);
      Response busy = busy_answer();
      exchange.send(busy);
    } else {
      try {
        handle_sharing_request(exchange, context);
      } catch (...) {
        // The phone went away or memory ran out: this connection ends.
      }
      context.in_flight.fetch_sub(1);
    }
    if (exchange.holds_session()) {
      connection.lease.store(Connection::kSession);
    } else if (lease == Connection::kOpen) {
      connection.lease.store(Connection::kOpen);
    }
    // A stranger's answer leaves once its slot may go to a newcomer again.
    exchange.flush();
    if (!exchange.answered() || !exchange.keep_alive()) {
      if (exchange.answered()) exchange.linger(fd);
      return;
    }
    wait_until = Clock::now() + options.idle_timeout;
  }
}

void close_connection(SharingContext& context, Connection* connection) {
  bool given_up = false;
  {
    // Under the lock: no newcomer takes the slot over (and shuts the
    // socket) once it is seen here.
    std::lock_guard lock(context.connections_mutex);
    // Its slot went to a newcomer when it was given up.
    given_up = connection->lease.load() == Connection::kGivenUp;
    std::erase(context.open_connections, connection);
  }
  if (!given_up) context.release_connection(connection->peer);
  closesocket(as_socket(connection->fd));
  delete connection;
}

void run_connection(std::shared_ptr<SharingContext> context, Connection* connection) {
  try {
    serve(*context, *connection);
  } catch (...) {
  }
  close_connection(*context, connection);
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
    if (!context->admit_connection(address)) {
      refuse_connection(accepted);
      closesocket(accepted);
      continue;
    }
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
      connection = new Connection(static_cast<int>(accepted), address);
      {
        std::lock_guard lock(context->connections_mutex);
        connection->serial = ++context->connections_taken;
        context->open_connections.push_back(connection);
      }
      std::thread(run_connection, context, connection).detach();
    } catch (...) {
      if (connection) {
        close_connection(*context, connection);
      } else {
        context->release_connection(address);
        closesocket(accepted);
      }
    }
  }
  // Every connection watches the stop signal or the closing flag and ends
  // after its current request.
  context->pool->closing.store(true);
  server->close_listener();
}

namespace {

// Bytes of a request are waiting: its thread is about to answer it. The
// socket does not block, so an empty one answers at once.
bool request_waiting(const Connection& connection) {
  char byte = 0;
  return ::recv(as_socket(connection.fd), &byte, 1, MSG_PEEK) > 0;
}

}  // namespace

bool SharingContext::admit_connection(const std::string& address) {
  std::lock_guard lock(connections_mutex);
  std::vector<Connection*> open;
  return slots.admit(
      address,
      [&] {
        std::vector<SlotHolder> holders;
        for (Connection* connection : open_connections) {
          if (connection->lease.load() != Connection::kOpen) continue;
          open.push_back(connection);
          holders.push_back({connection->peer, connection->serial});
        }
        return holders;
      },
      [&](std::size_t i) {
        Connection* old = open[i];
        if (request_waiting(*old)) return false;
        uint8_t lease = Connection::kOpen;
        // A thread that took it up for a request meanwhile keeps it.
        if (!old->lease.compare_exchange_strong(lease, Connection::kGivenUp)) return false;
        // Wakes its thread's wait (or ends its read or stuck answer); it is
        // still listed, so the socket is not yet closed.
        ::shutdown(as_socket(old->fd), SD_BOTH);
        return true;
      });
}

void SharingContext::release_connection(const std::string& address) {
  std::lock_guard lock(connections_mutex);
  slots.release(address);
}

}  // namespace peloryx::sharing
