/*
 * Finds the IPv4 address this machine uses on its local network by asking the system which local
 * address it would send from toward a probe host. local_address_towards binds a UDP socket to any
 * address, connects it to one target and reads back the local address the system chose.
 * find_lan_address tries the targets in order and takes the first usable answer. ProbeSocket
 * closes the socket on every return path, including the early failures.
 */
#include "sharing/lan_address.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <optional>

namespace peloryx::sharing {
namespace {

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket kNoSocket = INVALID_SOCKET;
using socklen_t = int;
#else
using NativeSocket = int;
constexpr NativeSocket kNoSocket = -1;
#endif

// The probe's socket, closed however the system closes sockets.
class ProbeSocket {
 public:
#ifdef _WIN32
  ProbeSocket() : m_socket(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  ~ProbeSocket() {
    if (m_socket != kNoSocket) ::closesocket(m_socket);
  }
#else
  // SOCK_CLOEXEC keeps the probe socket out of any child process started while it is open.
  ProbeSocket() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~ProbeSocket() {
    if (m_socket != kNoSocket) ::close(m_socket);
  }
#endif
  ProbeSocket(const ProbeSocket&) = delete;
  ProbeSocket& operator=(const ProbeSocket&) = delete;
  NativeSocket get() const {
    return m_socket;
  }
  explicit operator bool() const {
    return m_socket != kNoSocket;
  }

 private:
  NativeSocket m_socket;
};

std::optional<std::string> local_address_towards(const ProbeTarget& target) {
  ProbeSocket fd;
  if (!fd) return std::nullopt;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  // A failure at any step yields nothing, and find_lan_address then moves on to the next target.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
    return std::nullopt;

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(target.port);
  // Only dotted IPv4 text converts (return value 1), so a host name or IPv6 text fails here.
  if (::inet_pton(AF_INET, target.address.c_str(), &peer.sin_addr) != 1) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    return std::nullopt;
  }
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Once connected, the socket is bound to the source address of the chosen route, which
  // getsockname reports.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace

const std::vector<ProbeTarget>& default_probe_targets() {
  static const std::vector<ProbeTarget> targets = {
      {"8.8.8.8", 80}, {"192.168.1.1", 80}, {"192.168.0.1", 80}, {"10.0.0.1", 80}};
  return targets;
}

std::string find_lan_address(const std::vector<ProbeTarget>& targets) {
  for (const ProbeTarget& target : targets) {
    const auto address = local_address_towards(target);
    if (address && *address != "0.0.0.0" && *address != "127.0.0.1") return *address;
  }
  // With no usable answer, loopback is returned, so callers always get an address, though only
  // this machine can reach it.
  return "127.0.0.1";
}

}  // namespace peloryx::sharing
