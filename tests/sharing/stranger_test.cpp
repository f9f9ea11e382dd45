// What a stranger on the network can do to the real server over loopback
// before logging in: memory, connection slots and PIN guesses stay bounded.
#include <fcntl.h>
#include <poll.h>

#include <fstream>
#include <thread>

#include "fixture.hpp"

namespace peloryx::sharing::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Resident memory of this process (the server runs inside it), in KiB.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The status of the answer waiting on the socket; 0 when none came in time.
unsigned read_status(int fd, std::chrono::milliseconds limit) {
  SocketStream stream(fd, -1, limit);
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  error_code ec;
  http::read(stream, buffer, parser, ec);
  return ec ? 0 : parser.get().result_int();
}

struct RawReply {
  unsigned status = 0;
  Reply reply;
  bool closed = false;
};

// Sends raw bytes on a new connection and reads one answer.
RawReply raw_exchange(uint16_t port, const std::string& text) {
  RawReply out;
  const int fd = connect_loopback(port);
  if (fd < 0) return out;
  send_all(fd, text);
  SocketStream stream(fd, -1, std::chrono::seconds(10));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  error_code ec;
  http::read(stream, buffer, parser, ec);
  if (!ec) {
    out.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      out.reply.headers.emplace_back(std::string(field.name_string()),
                                     std::string(field.value()));
    }
    out.reply.body = parser.get().body();
    out.reply.status = out.status;
    // The server ends the connection after such an answer.
    char byte = 0;
    stream.read_some(boost::asio::buffer(&byte, 1), ec);
    out.closed = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
  ::close(fd);
  return out;
}

TEST_F(SharingTest, AnEndlessChunkExtensionBeforeLoginKeepsMemoryBounded) {
  start();
  const std::string megabyte(1024 * 1024, 'e');
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  const timeval send_limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  const long before = resident_kib();
  long peak = before;
  ASSERT_TRUE(send_all(
      fd, "POST /api/auth HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;"));
  // At most 256 MiB and one minute, whichever ends first; the server may
  // end the connection long before.
  const auto until = Clock::now() + 60s;
  int sent = 0;
  while (sent < 256 && Clock::now() < until && send_all(fd, megabyte)) {
    ++sent;
    peak = std::max(peak, resident_kib());
  }
  ::close(fd);
  EXPECT_LT(peak - before, 32 * 1024) << "sent " << sent << " MiB";
  EXPECT_EQ(get(m_port, "/api/status", bearer()).status, 200u);
}

TEST_F(SharingTest, ALoginBodyTrickledInIsCutAtTheRequestDeadline) {
  m_state->sharing->options.request_timeout = 2s;
  start();
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Length: 4000\r\n\r\n{"));
  // One byte every 50 ms would take over three minutes; every read is
  // quick, so only a deadline for the whole request ends it.
  unsigned status = 0;
  const auto until = Clock::now() + 20s;
  while (status == 0 && Clock::now() < until) {
    if (!send_all(fd, " ")) break;
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 50) > 0) status = read_status(fd, 5s);
  }
  ::close(fd);
  EXPECT_EQ(status, 401u);
}

// 70 idle sockets and 150 slow senders from one device, renewed whenever
// the server lets one go; another device's requests are all served.
TEST_F(SharingTest, IdleAndSlowSocketsOfOneDeviceLeaveRoomForOthers) {
  start();
  constexpr int kIdle = 70;
  constexpr int kSlow = 150;
  const std::string trickle = "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Pad: " +
                              std::string(4000, 'p');
  struct Held {
    int fd = -1;
    bool slow = false;
    std::size_t sent = 0;
  };
  std::vector<Held> held(kIdle + kSlow);
  auto open = [&](Held& h) {
    h.fd = connect_loopback(m_port, "127.0.0.2");
    h.sent = 0;
    if (h.fd >= 0) ::fcntl(h.fd, F_SETFL, ::fcntl(h.fd, F_GETFL) | O_NONBLOCK);
  };
  for (int i = 0; i < kIdle + kSlow; ++i) {
    held[i].slow = i >= kIdle;
    open(held[i]);
    ASSERT_GE(held[i].fd, 0);
  }
  std::atomic<bool> done{false};
  std::atomic<int> renewed{0};
  std::thread attacker([&] {
    // Bounded: stops with the test or after a minute.
    const auto until = Clock::now() + 60s;
    while (!done && Clock::now() < until) {
      for (Held& h : held) {
        char sink[4096];
        const ssize_t n = h.fd >= 0 ? ::recv(h.fd, sink, sizeof sink, MSG_DONTWAIT) : 0;
        if (h.fd < 0 || n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || n > 0) {
          // Refused or cut off: come straight back.
          if (h.fd >= 0) ::close(h.fd);
          open(h);
          ++renewed;
          continue;
        }
        if (h.slow && h.sent < trickle.size() &&
            ::send(h.fd, trickle.data() + h.sent, 1, MSG_NOSIGNAL) == 1) {
          ++h.sent;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  // Let the attacker renew its refused sockets at least once.
  for (int i = 0; i < 600 && renewed < kIdle + kSlow; ++i) std::this_thread::sleep_for(10ms);

  int served = 0;
  constexpr int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    if (get(m_port, "/api/status", bearer()).status == 200) ++served;
  }
  done = true;
  attacker.join();
  for (Held& h : held) {
    if (h.fd >= 0) ::close(h.fd);
  }
  EXPECT_EQ(served, kRequests);
}

// Every login sends its head first and its body only once all are in:
// checking the limit before the body and counting after it lets them all
// through.
TEST_F(SharingTest, ConcurrentLoginsFromOneAddressGetAtMostFiveJudgements) {
  start();
  constexpr int kLogins = 31;
  const std::string wrong = m_pin == "000000" ? "111111" : "000000";
  const std::string body = dump_json({{"pin", wrong}});
  const std::string head = "POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  std::vector<int> fds;
  for (int i = 0; i < kLogins; ++i) {
    const int fd = connect_loopback(m_port, "127.0.0.2");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, head));
    fds.push_back(fd);
  }
  // Wait for the logins the server answers without their body, up to a limit.
  const auto until = Clock::now() + 10s;
  int answered_early = 0;
  while (answered_early < kLogins - 5 && Clock::now() < until) {
    answered_early = 0;
    for (int fd : fds) {
      char byte = 0;
      if (::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) ++answered_early;
    }
    std::this_thread::sleep_for(10ms);
  }
  for (int fd : fds) send_all(fd, body);
  int judged = 0;
  int limited = 0;
  for (int fd : fds) {
    const unsigned status = read_status(fd, 10s);
    judged += status == 401 ? 1 : 0;
    limited += status == 429 ? 1 : 0;
    ::close(fd);
  }
  EXPECT_LE(judged, 5);
  EXPECT_EQ(judged + limited, kLogins);
  // The address stays blocked; another one still logs in.
  EXPECT_EQ(send_request(m_port, {"POST", "/api/auth", {}, body, false, "127.0.0.2"}).status,
            429u);
  EXPECT_EQ(post(m_port, "/api/auth", dump_json({{"pin", m_pin}})).status, 200u);
}

TEST_F(SharingTest, RequestsThatCannotBeReadGetAStatusAndTheSecurityHeaders) {
  start();
  struct Case {
    std::string request;
    unsigned status;
    std::string error;
  };
  const std::string big(20 * 1024, 'a');
  const std::string too_large = "Header permintaan terlalu besar.";
  const std::string malformed = "Permintaan tidak valid.";
  const std::string coding = "Transfer-Encoding tidak didukung.";
  const std::vector<Case> cases = {
      {"GET /api/status HTTP/1.1\r\nHost: x\r\nX-Filler: " + big + "\r\n\r\n", 431, too_large},
      {"GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431, too_large},
      {"GARBAGE\r\n\r\n", 400, malformed},
      {"GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, malformed},
      {"POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n", 400, malformed},
      {"POST /api/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 5\r\n\r\n",
       400, malformed},
      {"POST /api/upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501, coding},
      {"POST /api/auth HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501,
       coding},
  };
  for (const Case& c : cases) {
    const std::string shown = c.request.substr(0, 60);
    const RawReply raw = raw_exchange(m_port, c.request);
    EXPECT_EQ(raw.status, c.status) << shown;
    if (raw.status == 0) continue;
    EXPECT_EQ(raw.reply.json()["error"], c.error) << shown;
    EXPECT_EQ(raw.reply.header("Content-Type"), "application/json; charset=utf-8") << shown;
    EXPECT_EQ(raw.reply.header("X-Content-Type-Options"), "nosniff") << shown;
    EXPECT_EQ(raw.reply.header("Cache-Control"), "no-store") << shown;
    EXPECT_NE(raw.reply.header("Content-Security-Policy"), "") << shown;
    EXPECT_TRUE(raw.closed) << shown;
  }
  EXPECT_EQ(get(m_port, "/api/status", bearer()).status, 200u);
}

}  // namespace
}  // namespace peloryx::sharing::test
