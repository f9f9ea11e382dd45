// Connections of one run between their requests. The accept loop parks
// each new connection in one of a few epoll sets (one per core), armed once
// for reading; the set's worker takes whichever becomes readable, serves
// its requests with the blocking stream and parks it again. A parked
// connection holds no thread, so many kept-alive phones cost a wake-up only
// when they ask, and a worker that finds the next one ready goes on without
// sleeping. The sets and their workers are the shard pool's
// (shard_pool.cpp); this file accepts, parks and serves.
//
// A parked connection is claimed exactly once: by the worker its readiness
// wakes, or by the accept loop when its time is up or the run ends. The
// accept loop never frees a connection: it shuts its reading side, which
// wakes a worker that finds it expired and closes it. Only the worker that
// holds a connection re-arms it, so no one touches it after that.
//
// Slots: a socket that never logs in could otherwise keep its slot for as
// long as it likes (a kept-alive one asking for the login page now and
// then), and a few addresses would fill the server for good, the phone's
// pairing included. So a newcomer that finds the server full (or its
// address at its cap) waits outside the slots until its first request's
// head has come, and that request takes over the slot of the oldest
// connection that carries no live session and has no request being
// answered or waiting to be read: one that presents the session from
// anyone, any other from the address that holds the most, never from an
// address holding fewer than its own (see ConnectionSlots). Sockets that
// say nothing thus cut off no one. The connection given up is shut like an
// expired one. A stranger's answer is sent once its request no longer
// counts among those being handled, so a peer that reads nothing holds up
// only its own connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/shard_pool.hpp"
#include "sharing/sharing_server.hpp"
#include "sharing/socket_calls.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {

using Clock = std::chrono::steady_clock;

SharingContext::SharingContext() = default;

SharingContext::~SharingContext() {
  // Connections no worker was left to close.
  for (const auto& connection : open_connections) ::close(connection->fd);
}

void close_connection(SharingContext& context, Connection& connection) {
  {
    const std::unique_ptr<Connection> owned = unlist_connection(context, connection);
    ::close(connection.fd);
  }
  if (context.pool->closing.load()) finish_if_drained(context);
}

namespace {

int64_t ticks(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

Clock::time_point from_ticks(int64_t value) {
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(value)));
}

std::string peer_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
  } else if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return text;
  }
  return "127.0.0.1";
}

// Answers busy on a connection the server will not serve, without reading.
void refuse_connection(int fd) {
  const std::string text = refusal_text();
  [[maybe_unused]] const ssize_t n =
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A download whose phone stops taking bytes ends after this long, even
// inside one sendfile.
void set_send_timeout(int fd, std::chrono::milliseconds timeout) {
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool ending(SharingContext& context) {
  return context.pool->closing.load() || context.server->stopped();
}

std::chrono::milliseconds shortest_wait(const SharingOptions& options) {
  return std::max(std::min(options.first_byte_timeout, options.idle_timeout),
                  std::chrono::milliseconds(1));
}

// Arms the connection for its next request; the worker lets go of it.
void park(SharingContext& context, Connection& connection) {
  // Once armed, another worker may take and free it: everything the arming
  // needs is read first.
  const int fd = connection.fd;
  const int epoll_fd = connection.epoll_fd;
  connection.state.store((++connection.parkings << 2) | Connection::kParked);
  // Checked after the mark: the accept loop's last sweep either finds this
  // connection parked or its end is seen here. Until armed it is still ours.
  if (ending(context) || !arm(epoll_fd, EPOLL_CTL_MOD, fd, &connection)) {
    close_connection(context, connection);
  }
}

enum class Next {
  kClose,
  // Nothing to read after all: park again with the same deadline.
  kWait,
  // Answered and kept alive: park until the next request or the idle limit.
  kIdle,
};

Next serve_connection(SharingContext& context, Connection& connection, BlockWatch& watch) {
  SocketStream stream(connection.fd, context.server->stop_fd(), context.options.io_timeout);
  stream.set_block_watch(&watch);
  for (bool served = false;; served = true) {
    if (ending(context) || connection.lease.load() == Connection::kGivenUp) return Next::kClose;
    if (served && connection.buffer.size() == 0) return Next::kIdle;
    // A request sent ahead behind the last one keeps this worker on one
    // peer for as long as it keeps them coming.
    const Blocking held(served ? &watch : nullptr);
    switch (serve_request(context, connection, stream)) {
      case Served::kNothing:
        return Next::kWait;
      case Served::kClose:
        return Next::kClose;
      case Served::kKeptAlive:
        break;
    }
  }
}

}  // namespace

void serve_taken(SharingContext& context, Connection& connection, BlockWatch& watch) {
  const uint64_t was = connection.state.exchange(Connection::kActive);
  if ((was & Connection::kStateBits) == Connection::kExpired ||
      connection.lease.load() == Connection::kGivenUp) {
    close_connection(context, connection);
    return;
  }
  switch (serve_connection(context, connection, watch)) {
    case Next::kClose:
      close_connection(context, connection);
      break;
    case Next::kIdle:
      connection.deadline.store(ticks(Clock::now() + context.options.idle_timeout));
      park(context, connection);
      break;
    case Next::kWait:
      park(context, connection);
      break;
  }
}

namespace {

// Expires the parked connections whose time is up, or all of them, and
// answers when to look again.
Clock::time_point sweep(SharingContext& context, bool all) {
  const auto now = Clock::now();
  // A connection parked after this sweep waits at least this long.
  auto next = now + shortest_wait(context.options);
  std::lock_guard lock(context.connections_mutex);
  for (const auto& connection : context.open_connections) {
    uint64_t seen = connection->state.load();
    if ((seen & Connection::kStateBits) != Connection::kParked) continue;
    const auto deadline = from_ticks(connection->deadline.load());
    if (!all && deadline > now) {
      next = std::min(next, deadline);
      continue;
    }
    // Its request came in time and waits for a worker that is late (the
    // machine is busy, or every worker waits on the database): it is
    // answered, not dropped unanswered.
    if (!all && bytes_waiting(connection->fd)) continue;
    // Its worker closes it once the shutdown wakes it.
    if (connection->state.compare_exchange_strong(
            seen, (seen & ~uint64_t{Connection::kStateBits}) | Connection::kExpired)) {
      ::shutdown(connection->fd, SHUT_RD);
    }
  }
  return next;
}

// Parks a new connection until its first bytes; false when it could not be.
bool park_new(const std::shared_ptr<SharingContext>& context, int fd, const std::string& address,
              Admission admission, Clock::time_point deadline) {
  const int epoll_fd = next_epoll_set(context);
  Connection* connection = nullptr;
  try {
    auto owned = std::make_unique<Connection>(fd, address);
    if (admission == Admission::kWaiting) owned->place = Connection::kWaiting;
    std::lock_guard lock(context->connections_mutex);
    owned->serial = ++context->connections_taken;
    context->open_connections.push_back(std::move(owned));
    connection = context->open_connections.back().get();
  } catch (...) {
    util::report_unexpected("Koneksi ponsel tidak dapat diterima", std::current_exception());
    context->release_connection(address, admission);
    ::close(fd);
    return false;
  }
  connection->epoll_fd = epoll_fd;
  connection->deadline.store(ticks(deadline));
  connection->state.store((++connection->parkings << 2) | Connection::kParked);
  if (!arm(epoll_fd, EPOLL_CTL_ADD, fd, connection)) {
    close_connection(*context, *connection);
    return false;
  }
  return true;
}

}  // namespace

void run_sharing_server(std::shared_ptr<SharingContext> context) {
  const std::shared_ptr<HttpServer> server = context->server;
  context->pool = make_pool();
  if (!context->pool) {
    server->close_listener();
    return;
  }
  start_workers(context);

  const SharingOptions& options = context->options;
  Clock::time_point next_sweep = Clock::now() + shortest_wait(options);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(next_sweep - Clock::now()).count();
    pollfd fds[2] = {{server->listen_fd(), POLLIN, 0}, {server->stop_fd(), POLLIN, 0}};
    const int ready = ::poll(
        fds, 2,
        static_cast<int>(std::clamp<decltype(left)>(left, 0, std::numeric_limits<int>::max())));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    if (Clock::now() >= next_sweep) next_sweep = sweep(*context, false);
    if ((fds[0].revents & POLLIN) == 0) continue;

    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(server->listen_fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: give the open connections time to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO) {
        continue;
      }
      break;
    }
    if (!context->state->running.load() || server->stopped()) {
      ::close(fd);
      break;
    }
    const std::string address = peer_text(peer);
    const Admission admission = context->admit_connection(address);
    if (admission == Admission::kRefused) {
      refuse_connection(fd);
      ::close(fd);
      continue;
    }
    // Each answer leaves in one write (or a corked header and its file):
    // nothing is worth waiting for the client's acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    set_send_timeout(fd, options.io_timeout);
    const auto deadline = Clock::now() + options.first_byte_timeout;
    if (park_new(context, fd, address, admission, deadline))
      next_sweep = std::min(next_sweep, deadline);
  }
  // From here on nothing is parked: what is parked now ends at once, and a
  // worker closes its connection instead of parking it.
  context->pool->closing.store(true);
  server->close_listener();
  sweep(*context, true);
  finish_if_drained(*context);
}

}  // namespace peloryx::sharing
