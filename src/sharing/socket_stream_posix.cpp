// The sockets of the sharing server on POSIX systems: poll, eventfd,
// sendmsg and sendfile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <vector>

#include "sharing/http_server.hpp"
#include "sharing/socket_calls.hpp"

namespace peloryx::sharing {

// Returns 1 when the socket is ready, 0 on timeout, or -1 with ec set, either for a poll error or
// when the stop eventfd is readable. The stop is watched only while m_watch_stop is set, and it
// wins when both descriptors are ready.
int SocketStream::poll_for(Await await, std::chrono::milliseconds limit, error_code& ec) {
  const short events = await == Await::kRead ? POLLIN : POLLOUT;
  pollfd fds[2] = {{m_fd, events, 0}, {m_stop_fd, POLLIN, 0}};
  const nfds_t count = m_watch_stop ? 2 : 1;
  for (;;) {
    // The limit is recomputed on every pass so that an EINTR retry never runs past the stream's
    // deadline.
    const auto timeout = poll_limit(limit);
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

std::optional<std::size_t> receive_now(int fd, void* data, std::size_t size, error_code& ec) {
  for (;;) {
    // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in.
    const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n > 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    // Zero bytes means the peer closed its side; this is an engaged 0 with eof, unlike the empty
    // answer below, which tells the caller to poll.
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    ec = error_code(errno, boost::system::system_category());
    return 0;
  }
}

void shut_sending(int fd) {
  ::shutdown(fd, SHUT_WR);
}

void close_socket(int fd) {
  ::close(fd);
}

void prepare_connection(int fd) {
  ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Raises the soft limit to the hard one. If setrlimit refuses, the old soft limit is answered:
// soft 1024 with hard 4096 answers 4096 on success and 1024 otherwise.
std::optional<uint64_t> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // No finite limit is reported as nothing.
  if (limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

std::size_t SocketStream::write_parts(iovec* parts, std::size_t count, error_code& ec, bool more) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error rather than a SIGPIPE, and
  // MSG_MORE tells TCP that more data follows.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  for (;;) {
    const ssize_t n = ::sendmsg(m_fd, &message, flags);
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    // On a full send buffer it waits with the stop ignored and retries; the answer may still be a
    // partial count, which write_all and write_all_parts loop over.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_writable(ec)) return 0;
      continue;
    }
    ec = error_code(errno, boost::system::system_category());
    return 0;
  }
}

bool SocketStream::send_file(int fd, uint64_t size) {
  while (size > 0) {
    // Each call sends at most 1 GiB. The null offset makes sendfile read from the file's own
    // position and advance it, so the next call continues where this one stopped.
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
    if (!wait(Await::kWrite, ec)) return false;
  }
  return true;
}

void SocketStream::set_cork(bool on) {
  // TCP_CORK holds back partial segments until it is turned off; a failure of setsockopt is
  // ignored.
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
  // SO_REUSEADDR lets a new run rebind a port still in TIME_WAIT from the last one. Any failed
  // step closes the socket and answers null, so the caller moves on to the next port.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Port 0 asks the system for one; report the one it gave.
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  // The eventfd is what unblock writes to, waking every poll that watches it.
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
  // The stop is marked before the hook is looked up, the order on_stop relies on under
  // m_stop_mutex. Moving the hook out makes it run at most once, and outside the lock.
  m_stopped = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(m_stop_fd, &one, sizeof one);
  std::function<void()> told;
  {
    std::lock_guard lock(m_stop_mutex);
    told = std::move(m_on_stop);
  }
  if (told) told();
}

void HttpServer::close_listener() {
  // Exchanging with -1 means that when this runs more than once, only one call gets the descriptor
  // and closes it.
  const int fd = m_listen_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace peloryx::sharing
