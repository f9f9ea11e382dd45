// The shards of the connection loop and their workers. Each set has its own
// worker so that workers do not queue on one set's lock; while a set's
// workers are all held by one peer (a slow body, a large download, a
// trickled head), a helper serves the set.
#include "sharing/shard_pool.hpp"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <thread>

#include "sharing/connection.hpp"
#include "sharing/download_lookup.hpp"
#include "sharing/sharing_server.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {
namespace {

using Clock = std::chrono::steady_clock;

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

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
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
      if (!arm(connection->epoll_fd, EPOLL_CTL_MOD, connection->fd, connection)) {
        close_connection(*m_context, *connection);
      }
    }
  }

  std::shared_ptr<SharingContext> m_context;
  Shard& m_shard;
  int m_depth = 0;
  // Owned by the run (open_connections); this worker holds them until it
  // serves them or hands them back.
  std::vector<Connection*> m_taken;
  std::size_t m_next = 0;
};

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
    const int ready = ::epoll_wait(shard.epoll_fd.get(), events, kEventsPerWait, wait_ms);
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
    while (Connection* connection = watch.next_taken()) serve_taken(*context, *connection, watch);
  }
  give_back_connection_reader(*context);
  if (counted) {
    std::lock_guard lock(shard.mutex);
    --shard.workers;
  }
}

}  // namespace

std::unique_ptr<ConnectionPool> make_pool() {
  util::UniqueFd done_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!done_fd) return nullptr;
  const int done = done_fd.get();
  auto pool = std::make_unique<ConnectionPool>(std::move(done_fd));
  const unsigned count = std::clamp(usable_cores(), 1u, kMostShards);
  try {
    for (unsigned i = 0; i < count; ++i) {
      util::UniqueFd epoll_fd(::epoll_create1(EPOLL_CLOEXEC));
      if (!epoll_fd) break;
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.ptr = nullptr;
      if (::epoll_ctl(epoll_fd.get(), EPOLL_CTL_ADD, done, &event) != 0) break;
      pool->shards.push_back(std::make_unique<Shard>(std::move(epoll_fd)));
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out: the sets made so far serve the run.
  }
  if (pool->shards.empty()) return nullptr;
  return pool;
}

void start_workers(const std::shared_ptr<SharingContext>& context) {
  for (auto& shard : context->pool->shards) ensure_worker(context, *shard);
}

int next_epoll_set(const std::shared_ptr<SharingContext>& context) {
  ConnectionPool& pool = *context->pool;
  Shard& shard = *pool.shards[pool.next_shard++ % pool.shards.size()];
  ensure_worker(context, shard);
  return shard.epoll_fd.get();
}

bool arm(int epoll_fd, int op, int fd, Connection* connection) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.ptr = connection;
  return ::epoll_ctl(epoll_fd, op, fd, &event) == 0;
}

void finish_if_drained(SharingContext& context) {
  bool drained = false;
  {
    std::lock_guard lock(context.connections_mutex);
    drained = context.pool->closing.load() && context.open_connections.empty();
  }
  if (!drained) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(context.pool->done_fd.get(), &one, sizeof one);
}

}  // namespace peloryx::sharing
