// The sockets of the sharing server on POSIX systems: poll, eventfd,
// sendmsg and sendfile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <vector>

#include "sharing/http_server.hpp"

namespace peloryx::sharing {

int SocketStream::poll_for(short events, std::chrono::milliseconds limit, error_code& ec) {
  pollfd fds[2] = {{m_fd, events, 0}, {m_stop_fd, POLLIN, 0}};
  const nfds_t count = m_watch_stop ? 2 : 1;
  for (;;) {
    auto timeout = limit;
    if (m_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *m_deadline - std::chrono::steady_clock::now());
      timeout = std::clamp(left, std::chrono::milliseconds(0), timeout);
    }
    const int ready = ::poll(fds, count, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ec = error_code(errno, boost::system::system_category());
      return -1;
    }
    if (ready == 0) return 0;
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      ec = boost::asio::error::operation_aborted;
      return -1;
    }
    return 1;
  }
}

bool SocketStream::wait(short events, error_code& ec) {
  if (m_block_watch) {
    // A peer only a moment behind does not count as holding the thread.
    constexpr std::chrono::milliseconds kGrace(2);
    const int first = poll_for(events, std::min(kGrace, m_timeout), ec);
    if (first != 0) return first > 0;
  }
  const Blocking blocking(m_block_watch);
  const int ready = poll_for(events, m_timeout, ec);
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
    const ssize_t n = ::recv(m_fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      if (m_budget) *m_budget -= static_cast<uint64_t>(n);
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!wait(POLLIN, ec)) return 0;
  }
}

std::size_t SocketStream::write_parts(iovec* parts, std::size_t count, error_code& ec,
                                      bool more) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  for (;;) {
    const ssize_t n = ::sendmsg(m_fd, &message, flags);
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const bool watching = m_watch_stop;
      m_watch_stop = false;
      const bool ok = wait(POLLOUT, ec);
      m_watch_stop = watching;
      if (!ok) return 0;
      continue;
    }
    ec = error_code(errno, boost::system::system_category());
    return 0;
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

bool SocketStream::send_file(int fd, uint64_t size) {
  // The socket blocks in sendfile until the peer has taken enough.
  const Blocking blocking(m_block_watch);
  while (size > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<uint64_t>(size, 1ULL << 30));
    const ssize_t n = ::sendfile(m_fd, fd, nullptr, step);
    if (n > 0) {
      size -= static_cast<uint64_t>(n);
      continue;
    }
    // A file that shrank leaves the length unmet.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    error_code ec;
    if (!wait(POLLOUT, ec)) return false;
  }
  return true;
}

void SocketStream::set_cork(bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

std::shared_ptr<HttpServer> HttpServer::bind(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  const int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Port 0 asks the system for one; report the one it gave.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<HttpServer>(new HttpServer(fd, stop_fd, port));
}

HttpServer::~HttpServer() {
  close_listener();
  ::close(m_stop_fd);
}

void HttpServer::unblock() {
  m_stopped = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_stop_fd, &one, sizeof one);
}

void HttpServer::close_listener() {
  const int fd = m_listen_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void drain_before_close(SocketStream& stream, int fd) {
  ::shutdown(fd, SHUT_WR);
  constexpr auto kLinger = std::chrono::seconds(2);
  constexpr uint64_t kMaxDrained = 64ULL * 1024 * 1024;
  const auto until = std::chrono::steady_clock::now() + kLinger;
  stream.set_deadline(until);
  stream.set_read_budget(std::nullopt);
  char sink[16 * 1024];
  uint64_t drained = 0;
  while (drained < kMaxDrained && std::chrono::steady_clock::now() < until) {
    error_code ec;
    const std::size_t n = stream.read_some(boost::asio::buffer(sink), ec);
    if (ec || n == 0) break;
    drained += n;
  }
  stream.set_deadline(std::nullopt);
}

}  // namespace peloryx::sharing
