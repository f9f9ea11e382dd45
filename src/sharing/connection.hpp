#pragma once
// An open connection of the phone server, as both accept loops keep it
// (epoll on Linux, a thread per connection on Windows), and the serving of
// one request on it, the same for both.
#include <atomic>
#include <chrono>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

struct SharingContext;

struct Connection {
  // `lease`: whether the connection's slot may be taken over. Only kOpen
  // may be (its last request, if any, showed no session); the thread serving it moves kOpen to
  // kAnswering and kSession to kSessionAnswering around a request, and the admission (of a
  // newcomer, or of a waiting connection's request) kOpen (or, for a peer that has closed its end,
  // kOpen or kSession) to kGivenUp, each by a compare-exchange, so a connection with an answer
  // under way is never given up.
  enum Lease : uint8_t { kOpen, kAnswering, kSession, kSessionAnswering, kGivenUp };

  Connection(int fd_, std::string peer_) : fd(fd_), peer(std::move(peer_)) {}

  const int fd;
  const std::string peer;
  std::atomic<uint8_t> lease{kOpen};
  // Its place in the order connections were taken; set before it is listed.
  uint64_t serial = 0;
  const std::chrono::steady_clock::time_point taken_at = std::chrono::steady_clock::now();
  // Bytes have come on it.
  std::atomic<bool> started{false};
  // Whether it holds a slot, waits for one (Admission::kWaiting) or was
  // refused one; changed under the lock of the connection list, set before
  // it is listed.
  enum Place : uint8_t { kInSlot, kWaiting, kNoSlot };
  std::atomic<uint8_t> place{kInSlot};
  // Bytes read past the last request (a pipelined next one) stay here.
  boost::beast::flat_buffer buffer{kReadBufferLimit};

  // Parking, for the epoll loop only (a thread of its own serves a
  // connection on Windows, so it never parks).
  // Low bits of `state`; the bits above count the parkings, so a sweep
  // never expires a later parking than the one whose deadline it read.
  enum : uint64_t { kActive = 0, kParked = 1, kExpired = 2, kStateBits = 3 };
  std::atomic<uint64_t> state{kActive};
  // Steady-clock nanoseconds; meaningful while parked.
  std::atomic<int64_t> deadline{0};
  // The epoll set it parks in.
  int epoll_fd = -1;
  // Only the worker that holds the connection touches this.
  uint64_t parkings = 0;
};

// Takes the connection off the open list and gives its slot back, unless
// it was given up to a newcomer (who holds the slot now), and hands it to
// the caller (nothing when it was not listed), whose socket to close.
std::unique_ptr<Connection> unlist_connection(SharingContext& context, Connection& connection);

enum class Served {
  // No bytes were waiting after all.
  kNothing,
  // The connection ends.
  kClose,
  // Answered and kept alive: the next request may come.
  kKeptAlive,
};

// Reads one request from the connection (its first bytes are already
// waiting, or left in its buffer by the last request) and answers it, with
// every limit a request meets: head size and time, the stranger's budget,
// the transfer coding, the handlers' limit.
Served serve_request(SharingContext& context, Connection& connection, SocketStream& stream);

}  // namespace peloryx::sharing
