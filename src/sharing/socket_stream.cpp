// The socket stream's rules that do not depend on the system: time limits,
// the read budget and writing every byte. The system's own calls (poll,
// send, sendfile) are in its socket file.
#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <vector>

#include "sharing/http_server.hpp"
#include "sharing/socket_calls.hpp"

namespace peloryx::sharing {

std::chrono::milliseconds SocketStream::poll_limit(std::chrono::milliseconds limit) const {
  if (!m_deadline) return limit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *m_deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), limit);
}

bool SocketStream::wait(Await await, error_code& ec) {
  const int ready = poll_for(await, m_timeout, ec);
  if (ready == 0) ec = boost::beast::error::timeout;
  return ready > 0;
}

std::size_t SocketStream::read_into(void* data, std::size_t size, error_code& ec) {
  if (m_deadline && std::chrono::steady_clock::now() >= *m_deadline) {
    ec = boost::beast::error::timeout;
    return 0;
  }
  if (m_budget) {
    if (*m_budget == 0) {
      ec = http::error::buffer_overflow;
      return 0;
    }
    size = static_cast<std::size_t>(std::min<uint64_t>(size, *m_budget));
  }
  // Try first: while data is flowing the poll is a wasted call.
  for (;;) {
    if (const auto n = receive_now(m_fd, data, size, ec)) {
      if (m_budget) *m_budget -= static_cast<uint64_t>(*n);
      return *n;
    }
    if (!wait(Await::kRead, ec)) return 0;
  }
}

bool SocketStream::write_all(const void* data, std::size_t size, bool more) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    error_code ec;
    iovec part{const_cast<char*>(bytes), size};
    const std::size_t n = write_parts(&part, 1, ec, more);
    if (ec || n == 0) return false;
    bytes += n;
    size -= n;
  }
  return true;
}

bool SocketStream::write_all_parts(std::vector<iovec>& parts) {
  std::size_t first = 0;
  while (first < parts.size()) {
    if (parts[first].iov_len == 0) {
      ++first;
      continue;
    }
    error_code ec;
    std::size_t n =
        write_parts(parts.data() + first, std::min(parts.size() - first, kMaxParts), ec);
    if (ec || n == 0) return false;
    while (n > 0 && first < parts.size()) {
      const std::size_t step = std::min(n, parts[first].iov_len);
      parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + step;
      parts[first].iov_len -= step;
      n -= step;
      if (parts[first].iov_len == 0) ++first;
    }
  }
  return true;
}

// Waits for the socket to take more bytes, the server's stop not counting:
// an answer under way is finished.
bool SocketStream::wait_writable(error_code& ec) {
  const bool watching = m_watch_stop;
  m_watch_stop = false;
  const bool ok = wait(Await::kWrite, ec);
  m_watch_stop = watching;
  return ok;
}

void drain_before_close(SocketStream& stream, int fd, const Linger& linger) {
  shut_sending(fd);
  const auto until = std::chrono::steady_clock::now() + linger.total;
  stream.set_deadline(until);
  stream.set_timeout(linger.quiet);
  stream.set_read_budget(std::nullopt);
  char sink[16 * 1024];
  uint64_t drained = 0;
  while (drained < linger.most && std::chrono::steady_clock::now() < until) {
    error_code ec;
    const std::size_t n = stream.read_some(
        boost::asio::buffer(sink, std::min<uint64_t>(sizeof sink, linger.most - drained)), ec);
    if (ec || n == 0) break;
    drained += n;
  }
  stream.set_deadline(std::nullopt);
}

void HttpServer::on_stop(std::function<void()> told) {
  {
    std::lock_guard lock(m_stop_mutex);
    // unblock() marks the stop before it looks for the hook.
    if (!m_stopped.load()) {
      m_on_stop = std::move(told);
      return;
    }
  }
  told();
}

}  // namespace peloryx::sharing
