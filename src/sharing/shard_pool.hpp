#pragma once
// The workers of the phone server on Linux: one epoll set per core (a
// shard), each with its worker, which takes the connections whose readiness
// wakes it and hands them to the serving (connection_loop.cpp). While all of
// a set's workers are held by one peer each, a helper serves the set.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "sharing/http_server.hpp"
#include "util/unique_handle.hpp"

namespace peloryx::sharing {

struct Connection;
struct SharingContext;

// One epoll set and the workers serving it: normally one; more only while
// all of them are held by one peer each.
struct Shard {
  explicit Shard(util::UniqueFd fd) : epoll_fd(std::move(fd)) {}

  const util::UniqueFd epoll_fd;
  std::mutex mutex;
  unsigned workers = 0;
  unsigned stalled = 0;
  // Since when one worker more than needed has been serving the set.
  std::optional<std::chrono::steady_clock::time_point> spare_since;
  // More than one worker: only then is the spare check worth its lock.
  std::atomic<bool> crowded{false};
};

class ConnectionPool {
 public:
  explicit ConnectionPool(util::UniqueFd done) : done_fd(std::move(done)) {}

  // Readable once the run has ended and its last connection closed: every
  // worker then ends.
  const util::UniqueFd done_fd;
  std::vector<std::unique_ptr<Shard>> shards;
  std::atomic<unsigned> next_shard{0};
  // The accept loop has ended: nothing may be parked any more.
  std::atomic<bool> closing{false};
};

// A pool of one epoll set per core; nothing when the system gives none.
std::unique_ptr<ConnectionPool> make_pool();
// Gives every set of the run's pool its worker.
void start_workers(const std::shared_ptr<SharingContext>& context);
// The epoll set a new connection parks in, taken in turn; its worker is
// started first if it has none.
int next_epoll_set(const std::shared_ptr<SharingContext>& context);
// Arms the connection in its set for one wake-up (`op` adds or modifies);
// false when epoll refuses. Once armed, another worker may take it.
bool arm(int epoll_fd, int op, int fd, Connection* connection);
// Wakes every worker to end once the run has ended and nothing is open.
void finish_if_drained(SharingContext& context);

// Defined by the serving (connection_loop.cpp), for the workers.
// Takes a connection its readiness gave a worker, serves it and parks or
// closes it.
void serve_taken(SharingContext& context, Connection& connection, BlockWatch& watch);
// Unlists the connection, closes its socket and frees it.
void close_connection(SharingContext& context, Connection& connection);

}  // namespace peloryx::sharing
