// Connections of one run between their requests. The accept loop parks
// each new connection in one of a few epoll sets (one per core), armed once
// for reading; the set's worker takes whichever becomes readable, serves
// its requests with the blocking stream and parks it again. A parked
// connection holds no thread, so many kept-alive phones cost a wake-up only
// when they ask, and a worker that finds the next one ready goes on without
// sleeping. Each set has its own worker so that workers do not queue on
// one set's lock; while a set's workers are all held by one peer (a slow
// body, a large download, a trickled head), a helper serves the set.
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
// pairing included. So a newcomer that finds the server full takes over
// the slot of the oldest connection that carries no live session and has no
// request being answered or waiting to be read, from the address that holds
// the most, never from an address holding fewer than the newcomer's own. A
// newcomer from an address at its cap is let in only for a request that
// presents the session, and takes no slot of the connections within a cap
// (see ConnectionSlots). The connection given up is shut like an expired
// one. A stranger's answer is sent once its request no longer counts among
// those being handled, so a peer that reads nothing holds up only its own
// connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/download_lookup.hpp"
#include "sharing/sharing_server.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {

using Clock = std::chrono::steady_clock;

// One epoll set and the workers serving it: normally one; more only while
// all of them are held by one peer each.
struct Shard {
  explicit Shard(int fd) : epoll_fd(fd) {}
  ~Shard() { ::close(epoll_fd); }
  Shard(const Shard&) = delete;
  Shard& operator=(const Shard&) = delete;

  const int epoll_fd;
  std::mutex mutex;
  unsigned workers = 0;
  unsigned stalled = 0;
  // Since when one worker more than needed has been serving the set.
  std::optional<Clock::time_point> spare_since;
  // More than one worker: only then is the spare check worth its lock.
  std::atomic<bool> crowded{false};
};

class ConnectionPool {
 public:
  explicit ConnectionPool(int done_fd_) : done_fd(done_fd_) {}
  ~ConnectionPool() { ::close(done_fd); }
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Readable once the run has ended and its last connection closed: every
  // worker then ends.
  const int done_fd;
  std::vector<std::unique_ptr<Shard>> shards;
  std::atomic<unsigned> next_shard{0};
  // The accept loop has ended: nothing may be parked any more.
  std::atomic<bool> closing{false};
};

SharingContext::SharingContext() = default;

SharingContext::~SharingContext() {
  // Connections no worker was left to close.
  for (Connection* connection : open_connections) {
    ::close(connection->fd);
    delete connection;
  }
}

namespace {

// How often an idle worker of a set with helpers looks whether it is one
// too many. A set's only worker waits without a limit: a parked connection
// or the run's end wakes it, so an idle server costs no wake-ups.
constexpr int kWorkerWakeMs = 1'000;
// A set keeps a worker it no longer needs this long before it ends, so a
// peer that stalls again soon does not start a new one.
constexpr auto kSpareKept = std::chrono::milliseconds(100);
constexpr unsigned kMostShards = 16;
// Ready connections one worker takes from its set at a time.
constexpr int kEventsPerWait = 16;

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

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

bool ending(SharingContext& context) {
  return context.pool->closing.load() || context.server->stopped();
}

std::chrono::milliseconds shortest_wait(const SharingOptions& options) {
  return std::max(std::min(options.first_byte_timeout, options.idle_timeout),
                  std::chrono::milliseconds(1));
}

void work(std::shared_ptr<SharingContext> context, Shard& shard);

// Starts a worker the set has already counted.
void launch_worker(const std::shared_ptr<SharingContext>& context, Shard& shard) {
  try {
    std::thread([context, &shard] { work(context, shard); }).detach();
  } catch (...) {
    util::report_unexpected("Pekerja koneksi ponsel tidak dapat dimulai", std::current_exception());
    std::lock_guard lock(shard.mutex);
    --shard.workers;
    shard.crowded = shard.workers > 1;
  }
}

// Gives a set without a worker (at the start, or after a failed launch) one.
void ensure_worker(const std::shared_ptr<SharingContext>& context, Shard& shard) {
  {
    std::lock_guard lock(shard.mutex);
    if (shard.workers > 0) return;
    shard.workers = 1;
  }
  launch_worker(context, shard);
}

// True when the set has had a worker too many for a while: the caller ends.
bool leave_if_spare(Shard& shard) {
  std::lock_guard lock(shard.mutex);
  if (shard.workers - shard.stalled <= 1) {
    shard.spare_since.reset();
    return false;
  }
  const auto now = Clock::now();
  if (!shard.spare_since) {
    shard.spare_since = now;
    return false;
  }
  if (now - *shard.spare_since < kSpareKept) return false;
  --shard.workers;
  shard.spare_since.reset();
  shard.crowded = shard.workers > 1;
  return true;
}

void signal_done(ConnectionPool& pool) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(pool.done_fd, &one, sizeof one);
}

// Wakes every worker to end once the run has ended and nothing is open.
void finish_if_drained(SharingContext& context) {
  bool drained = false;
  {
    std::lock_guard lock(context.connections_mutex);
    drained = context.pool->closing.load() && context.open_connections.empty();
  }
  if (drained) signal_done(*context.pool);
}

void close_connection(SharingContext& context, Connection* connection) {
  unlist_connection(context, *connection);
  ::close(connection->fd);
  delete connection;
  if (context.pool->closing.load()) finish_if_drained(context);
}

// While every worker of a set is held by one peer, a helper serves the
// set's parked connections, so no peer can starve the others.
class WorkerWatch final : public BlockWatch {
 public:
  WorkerWatch(std::shared_ptr<SharingContext> context, Shard& shard)
      : m_context(std::move(context)), m_shard(shard) {}

  void blocking() override {
    if (m_depth++ > 0) return;
    hand_back_taken();
    bool add = false;
    {
      std::lock_guard lock(m_shard.mutex);
      ++m_shard.stalled;
      // Each stalled worker holds a distinct open connection, so the
      // helpers stay fewer than the connections.
      if (m_shard.stalled == m_shard.workers) {
        ++m_shard.workers;
        m_shard.crowded = true;
        add = true;
      }
    }
    if (add) launch_worker(m_context, m_shard);
  }
  void unblocked() override {
    if (--m_depth > 0) return;
    std::lock_guard lock(m_shard.mutex);
    --m_shard.stalled;
  }

  // The connections one wait took; they are served in turn.
  void take(const epoll_event* events, int count) {
    m_taken.clear();
    m_next = 0;
    for (int i = 0; i < count; ++i) m_taken.push_back(static_cast<Connection*>(events[i].data.ptr));
  }
  // The next one taken and not yet served or handed back; nothing at the end.
  Connection* next_taken() { return m_next < m_taken.size() ? m_taken[m_next++] : nullptr; }

 private:
  // A worker about to wait on one peer gives the others it took back to
  // the set: armed again, their readiness wakes another worker. They were
  // never marked active, so to the sweep they are still parked.
  void hand_back_taken() {
    for (; m_next < m_taken.size(); ++m_next) {
      Connection* connection = m_taken[m_next];
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
      event.data.ptr = connection;
      if (::epoll_ctl(connection->epoll_fd, EPOLL_CTL_MOD, connection->fd, &event) != 0) {
        close_connection(*m_context, connection);
      }
    }
  }

  std::shared_ptr<SharingContext> m_context;
  Shard& m_shard;
  int m_depth = 0;
  std::vector<Connection*> m_taken;
  std::size_t m_next = 0;
};

// Arms the connection for its next request; the worker lets go of it.
void park(SharingContext& context, Connection* connection) {
  // Once armed, another worker may take and free it: everything the arming
  // needs is read first.
  const int fd = connection->fd;
  const int epoll_fd = connection->epoll_fd;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = connection;
  connection->state.store((++connection->parkings << 2) | Connection::kParked);
  // Checked after the mark: the accept loop's last sweep either finds this
  // connection parked or its end is seen here. Until armed it is still ours.
  if (ending(context) || ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event) != 0) {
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

Next serve_connection(SharingContext& context, Connection& connection, WorkerWatch& watch) {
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

// Takes a connection its readiness gave this worker, serves it and parks
// or closes it.
void serve_taken(SharingContext& context, Connection* connection, WorkerWatch& watch) {
  const uint64_t was = connection->state.exchange(Connection::kActive);
  if ((was & Connection::kStateBits) == Connection::kExpired ||
      connection->lease.load() == Connection::kGivenUp) {
    close_connection(context, connection);
    return;
  }
  switch (serve_connection(context, *connection, watch)) {
    case Next::kClose:
      close_connection(context, connection);
      break;
    case Next::kIdle:
      connection->deadline.store(ticks(Clock::now() + context.options.idle_timeout));
      park(context, connection);
      break;
    case Next::kWait:
      park(context, connection);
      break;
  }
}

// Serves the connections of one wait in turn. A request that holds its
// worker never holds up the others taken in the same wait: they go back to
// the set first (see WorkerWatch).
void work(std::shared_ptr<SharingContext> context, Shard& shard) {
  ConnectionPool& pool = *context->pool;
  WorkerWatch watch(context, shard);
  bool counted = true;
  for (;;) {
    if (shard.crowded.load(std::memory_order_relaxed) && leave_if_spare(shard)) {
      counted = false;
      break;
    }
    epoll_event events[kEventsPerWait];
    const int wait_ms = shard.crowded.load(std::memory_order_relaxed) ? kWorkerWakeMs : -1;
    const int ready = ::epoll_wait(shard.epoll_fd, events, kEventsPerWait, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The run's end is readable for good: it is looked at, not served.
    const auto last = std::remove_if(events, events + ready,
                                     [](const epoll_event& e) { return e.data.ptr == nullptr; });
    if (last != events + ready) {
      std::lock_guard lock(context->connections_mutex);
      if (pool.closing.load() && context->open_connections.empty()) break;
    }
    watch.take(events, static_cast<int>(last - events));
    while (Connection* connection = watch.next_taken()) serve_taken(*context, connection, watch);
  }
  give_back_connection_reader(*context);
  if (counted) {
    std::lock_guard lock(shard.mutex);
    --shard.workers;
  }
}

// Expires the parked connections whose time is up, or all of them, and
// answers when to look again.
Clock::time_point sweep(SharingContext& context, bool all) {
  const auto now = Clock::now();
  // A connection parked after this sweep waits at least this long.
  auto next = now + shortest_wait(context.options);
  std::lock_guard lock(context.connections_mutex);
  for (Connection* connection : context.open_connections) {
    uint64_t seen = connection->state.load();
    if ((seen & Connection::kStateBits) != Connection::kParked) continue;
    const auto deadline = from_ticks(connection->deadline.load());
    if (!all && deadline > now) {
      next = std::min(next, deadline);
      continue;
    }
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
              bool over_cap, Clock::time_point deadline) {
  ConnectionPool& pool = *context->pool;
  Shard& shard = *pool.shards[pool.next_shard++ % pool.shards.size()];
  ensure_worker(context, shard);
  Connection* connection = nullptr;
  try {
    connection = new Connection(fd, address);
    connection->over_cap = over_cap;
    std::lock_guard lock(context->connections_mutex);
    connection->serial = ++context->connections_taken;
    context->open_connections.push_back(connection);
  } catch (...) {
    util::report_unexpected("Koneksi ponsel tidak dapat diterima", std::current_exception());
    delete connection;
    context->release_connection(address);
    ::close(fd);
    return false;
  }
  connection->epoll_fd = shard.epoll_fd;
  connection->deadline.store(ticks(deadline));
  connection->state.store((++connection->parkings << 2) | Connection::kParked);
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = connection;
  if (::epoll_ctl(shard.epoll_fd, EPOLL_CTL_ADD, fd, &event) != 0) {
    close_connection(*context, connection);
    return false;
  }
  return true;
}

// A pool of one epoll set per core, each with its worker; nothing when the
// system gives none.
std::unique_ptr<ConnectionPool> make_pool() {
  const int done_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (done_fd < 0) return nullptr;
  auto pool = std::make_unique<ConnectionPool>(done_fd);
  const unsigned count = std::clamp(usable_cores(), 1u, kMostShards);
  try {
    for (unsigned i = 0; i < count; ++i) {
      const int epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
      if (epoll_fd < 0) break;
      pool->shards.push_back(std::make_unique<Shard>(epoll_fd));
      epoll_event done{};
      done.events = EPOLLIN;
      done.data.ptr = nullptr;
      if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, done_fd, &done) != 0) {
        pool->shards.pop_back();
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out: the sets made so far serve the run.
  }
  if (pool->shards.empty()) return nullptr;
  return pool;
}

}  // namespace

void run_sharing_server(std::shared_ptr<SharingContext> context) {
  const std::shared_ptr<HttpServer> server = context->server;
  context->pool = make_pool();
  if (!context->pool) {
    server->close_listener();
    return;
  }
  for (auto& shard : context->pool->shards) ensure_worker(context, *shard);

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
    if (park_new(context, fd, address, admission == Admission::kOverCap, deadline))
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
