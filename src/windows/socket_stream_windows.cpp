// The sockets of the sharing server on Winsock. Sockets are non-blocking
// and waited for with WSAPoll; the server's stop signal is a loopback UDP
// socket that a datagram to itself leaves readable for good. A socket
// handle is kept in the int the shared code carries (Winsock's handles are
// small numbers).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <mutex>
#include <vector>

#include "sharing/http_server.hpp"
#include "sharing/socket_calls.hpp"
#include "windows/socket_stream_windows.hpp"

namespace peloryx::sharing {
namespace {

SOCKET as_socket(int fd) {
  return static_cast<SOCKET>(static_cast<unsigned>(fd));
}
int as_int(SOCKET s) {
  return static_cast<int>(s);
}

error_code last_socket_error() {
  return error_code(WSAGetLastError(), boost::system::system_category());
}

// Not every Winsock honours WSA_FLAG_NO_HANDLE_INHERIT (wine's does not).
void keep_from_children(SOCKET socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

void set_non_blocking(SOCKET s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

int SocketStream::poll_for(Await await, std::chrono::milliseconds limit, error_code& ec) {
  const SHORT events = await == Await::kRead ? POLLRDNORM : POLLWRNORM;
  WSAPOLLFD fds[2] = {{as_socket(m_fd), events, 0}, {as_socket(m_stop_fd), POLLRDNORM, 0}};
  const ULONG count = m_watch_stop ? 2 : 1;
  const int ready = WSAPoll(fds, count, static_cast<INT>(poll_limit(limit).count()));
  if (ready == SOCKET_ERROR) {
    ec = last_socket_error();
    return -1;
  }
  if (ready == 0) return 0;
  if (count == 2 && (fds[1].revents & POLLRDNORM) != 0) {
    ec = boost::asio::error::operation_aborted;
    return -1;
  }
  return 1;
}

std::optional<std::size_t> receive_now(int fd, void* data, std::size_t size, error_code& ec) {
  size = std::min<std::size_t>(size, 1 << 30);
  const int n = ::recv(as_socket(fd), static_cast<char*>(data), static_cast<int>(size), 0);
  if (n > 0) {
    ec = {};
    return static_cast<std::size_t>(n);
  }
  if (n == 0) {
    ec = boost::asio::error::eof;
    return 0;
  }
  if (WSAGetLastError() == WSAEWOULDBLOCK) return std::nullopt;
  ec = last_socket_error();
  return 0;
}

void shut_sending(int fd) {
  ::shutdown(as_socket(fd), SD_SEND);
}

void close_socket(int fd) {
  closesocket(as_socket(fd));
}

void prepare_connection(int fd) {
  keep_from_children(as_socket(fd));
}

// Winsock has no such limit: the room is its ceiling.
std::optional<uint64_t> raise_descriptor_limit() {
  return std::nullopt;
}

std::size_t SocketStream::write_parts(iovec* parts, std::size_t count, error_code& ec, bool) {
  WSABUF buffers[kMaxParts];
  count = std::min(count, kMaxParts);
  for (std::size_t i = 0; i < count; ++i) {
    buffers[i].buf = static_cast<char*>(parts[i].iov_base);
    buffers[i].len = static_cast<ULONG>(std::min<std::size_t>(parts[i].iov_len, 1 << 30));
  }
  for (;;) {
    DWORD sent = 0;
    if (WSASend(as_socket(m_fd), buffers, static_cast<DWORD>(count), &sent, 0, nullptr, nullptr) ==
        0) {
      ec = {};
      return sent;
    }
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!wait_writable(ec)) return 0;
      continue;
    }
    ec = last_socket_error();
    return 0;
  }
}

bool SocketStream::send_file(int fd, uint64_t size) {
  // No sendfile: the file goes through a buffer, a chunk at a time.
  std::vector<char> chunk(256 * 1024);
  while (size > 0) {
    const auto step = static_cast<unsigned>(std::min<uint64_t>(size, chunk.size()));
    const int n = ::_read(fd, chunk.data(), step);
    // A file that shrank leaves the length unmet.
    if (n <= 0) return false;
    if (!write_all(chunk.data(), static_cast<std::size_t>(n))) return false;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// Winsock has no cork: every answer already leaves in as few sends as it
// can, with Nagle's delay off.
void SocketStream::set_cork(bool) {}

std::shared_ptr<HttpServer> HttpServer::bind(uint16_t port) {
  windows::start_winsock();
  // Never handed to a child process the program starts.
  // Overlapped: the connection loop accepts on it through a completion port.
  const SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (listener == INVALID_SOCKET) return nullptr;
  keep_from_children(listener);
  // Never SO_REUSEADDR here: on Windows it would let this bind take a port
  // another program holds. Exclusive use keeps a taken port taken.
  const BOOL on = TRUE;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, kListenBacklog) != 0) {
    closesocket(listener);
    return nullptr;
  }
  set_non_blocking(listener);
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    port = ntohs(bound.sin_port);
  }
  // The stop signal: a loopback datagram socket, readable once it got one.
  const SOCKET stop =
      WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (stop != INVALID_SOCKET) keep_from_children(stop);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (stop == INVALID_SOCKET ||
      ::bind(stop, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) != 0) {
    if (stop != INVALID_SOCKET) closesocket(stop);
    closesocket(listener);
    return nullptr;
  }
  return std::shared_ptr<HttpServer>(new HttpServer(as_int(listener), as_int(stop), port));
}

HttpServer::~HttpServer() {
  close_listener();
  closesocket(as_socket(m_stop_fd));
}

void HttpServer::unblock() {
  m_stopped = true;
  sockaddr_in self{};
  int length = sizeof self;
  const SOCKET stop = as_socket(m_stop_fd);
  if (::getsockname(stop, reinterpret_cast<sockaddr*>(&self), &length) == 0) {
    const char one = 1;
    ::sendto(stop, &one, 1, 0, reinterpret_cast<const sockaddr*>(&self), length);
  }
  std::function<void()> told;
  {
    std::lock_guard lock(m_stop_mutex);
    told = std::move(m_on_stop);
  }
  if (told) told();
}

void HttpServer::close_listener() {
  const int fd = m_listen_fd.exchange(-1);
  if (fd >= 0) closesocket(as_socket(fd));
}

}  // namespace peloryx::sharing

namespace peloryx::windows {

void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace peloryx::windows
