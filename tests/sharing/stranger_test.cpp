// What a stranger on the network can do to the real server over loopback
// before logging in: memory, connection slots and PIN guesses stay bounded.
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "support/wait.hpp"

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
      out.reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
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
  ASSERT_TRUE(
      send_all(fd, "POST /api/auth HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5;"));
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
  sharing().options.request_timeout = 2s;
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
  const std::string trickle =
      "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'p');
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
    // Bounded: stops with the test or after two minutes.
    const auto until = Clock::now() + 120s;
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
  // Refused sockets are renewed at once, so once there were as many
  // renewals as sockets the server has been full for a while.
  EXPECT_TRUE(peloryx::testing::eventually([&] { return renewed >= kIdle + kSlow; }))
      << "renewed " << renewed;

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

// Sockets that never log in, from several addresses, each renewed at once
// whenever the server answers it busy or lets it go: silent ones, heads
// trickled a byte at a time, kept-alive ones asking for the login page now
// and then (some with a cookie that is not the session's), ones asking
// for it over and over without reading a word, and heads sent a byte a
// second, the first at once.
class SlotAttack {
 public:
  enum Kind { kSilent, kTrickle, kKeptAlive, kWrongCookie, kUnread, kSlowHead };

  // Opens the sockets in the order given, then keeps them up on a thread.
  SlotAttack(uint16_t port, const std::vector<std::pair<std::string, Kind>>& sockets)
      : m_port(port) {
    for (const auto& [source, kind] : sockets) {
      m_sockets.push_back({source, kind});
      if (kind == kKeptAlive || kind == kWrongCookie || kind == kUnread) ++m_unanswered;
    }
    for (Socket& socket : m_sockets) open(socket);
    m_thread = std::thread([this] { run(); });
  }
  ~SlotAttack() {
    m_stop = true;
    m_thread.join();
    for (Socket& socket : m_sockets) {
      if (socket.fd >= 0) ::close(socket.fd);
    }
  }
  SlotAttack(const SlotAttack&) = delete;
  SlotAttack& operator=(const SlotAttack&) = delete;

  // True once every kept-alive socket has had its page (it was opened
  // after the others, so the server has taken all of them), every unread
  // one has stopped the server reading (it is stuck writing the pages) and
  // at least `renewals` sockets were let go and opened again.
  bool wait_until_holding(int renewals) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until) {
      if (m_unanswered.load() == 0 && m_renewals.load() >= renewals) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Sockets let go and opened again so far.
  int renewals() const { return m_renewals.load(); }
  // Held, the sockets the server lets go stay closed; once no longer held,
  // they all come back at once. No socket is opened after hold() returns.
  void hold(bool held) {
    const std::lock_guard lock(m_mutex);
    m_held = held;
  }

 private:
  struct Socket {
    std::string source;
    Kind kind;
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point next{};
    // A kept-alive socket of this slot had its page once, or an unread one
    // was left with bytes the server did not take.
    bool answered = false;
  };

  static constexpr std::string_view kPage = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  static constexpr std::string_view kPageWithWrongCookie =
      "GET / HTTP/1.1\r\nHost: x\r\nCookie: peloryx_session=0123456789abcdef\r\n\r\n";
  static constexpr auto kTrickleStep = 100ms;
  static constexpr auto kSlowHeadStep = 1s;
  static constexpr auto kPagePeriod = 1s;

  void open(Socket& socket) {
    // Small segments and a small window: the server's buffers for the
    // answers nobody reads fill after a few of them.
    socket.fd = connect_loopback(m_port, socket.source.c_str(), socket.kind == kUnread);
    socket.sent = 0;
    socket.next = Clock::now();
    if (socket.fd >= 0) ::fcntl(socket.fd, F_SETFL, ::fcntl(socket.fd, F_GETFL) | O_NONBLOCK);
    act(socket);
  }

  // Sends what is due: the next byte of a head, or the next page request.
  void act(Socket& socket) {
    if (socket.fd < 0 || Clock::now() < socket.next) return;
    static const std::string trickle =
        "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'p');
    if ((socket.kind == kTrickle || socket.kind == kSlowHead) && socket.sent < trickle.size()) {
      if (::send(socket.fd, trickle.data() + socket.sent, 1, MSG_NOSIGNAL) == 1) ++socket.sent;
      socket.next += socket.kind == kTrickle ? kTrickleStep : kSlowHeadStep;
    } else if (socket.kind == kKeptAlive || socket.kind == kWrongCookie) {
      const std::string_view page = socket.kind == kKeptAlive ? kPage : kPageWithWrongCookie;
      ::send(socket.fd, page.data(), page.size(), MSG_NOSIGNAL);
      socket.next = Clock::now() + kPagePeriod;
    } else if (socket.kind == kUnread) {
      std::string burst;
      for (int i = 0; i < 100; ++i) burst += kPage;
      ::send(socket.fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      // Answers arrived and stopped, and the server takes no more requests:
      // it is stuck sending.
      int unsent = 0;
      int unread = 0;
      if (!socket.answered && ::ioctl(socket.fd, SIOCOUTQ, &unsent) == 0 && unsent > 0 &&
          ::ioctl(socket.fd, FIONREAD, &unread) == 0 && unread > 0) {
        socket.answered = true;
        --m_unanswered;
      }
      socket.next = Clock::now() + kTrickleStep;
    }
  }

  void run() {
    // Bounded: ends with the test or after two minutes.
    const auto until = Clock::now() + 120s;
    std::vector<pollfd> fds(m_sockets.size());
    while (!m_stop && Clock::now() < until) {
      for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        const bool reads = m_sockets[i].kind != kUnread;
        fds[i] = {m_sockets[i].fd, static_cast<short>(reads ? POLLIN : POLLRDHUP), 0};
      }
      // The wait paces the trickled bytes and page requests.
      ::poll(fds.data(), fds.size(), 20);
      const std::lock_guard lock(m_mutex);
      for (std::size_t i = 0; i < m_sockets.size(); ++i) {
        Socket& socket = m_sockets[i];
        if (socket.fd < 0) {
          if (!m_held) open(socket);
          continue;
        }
        const bool ended =
            (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 && socket.kind == kUnread;
        if (ended || ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !drain(socket))) {
          // Let go: come straight back, unless held.
          ::close(socket.fd);
          socket.fd = -1;
          ++m_renewals;
          if (!m_held) open(socket);
          continue;
        }
        act(socket);
      }
    }
  }

  // Reads what came; false once the server has ended the connection.
  bool drain(Socket& socket) {
    char chunk[8192];
    for (;;) {
      const ssize_t n = ::recv(socket.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) {
        if ((socket.kind == kKeptAlive || socket.kind == kWrongCookie) && !socket.answered &&
            std::string_view(chunk, static_cast<std::size_t>(n)).starts_with("HTTP/1.1 200")) {
          socket.answered = true;
          --m_unanswered;
        }
        continue;
      }
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
  }

  uint16_t m_port;
  std::vector<Socket> m_sockets;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_unanswered{0};
  std::atomic<int> m_renewals{0};
  std::mutex m_mutex;
  bool m_held = false;
  std::thread m_thread;
};

// While the server's every slot is held by sockets that never log in, a
// phone from another address still pairs by the link and by the PIN,
// uploads and downloads, each on the first try.
TEST_F(SharingTest, SocketsThatNeverLogInCannotLockThePhoneOut) {
  using Kind = SlotAttack::Kind;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Kind>> sockets;
    // Sockets let go before the phone comes: the server is full.
    int renewals;
    // The room's size; 0: as the descriptors allow.
    std::size_t room = 0;
  };
  // `per_address` sockets of `kind` from each of `addresses` addresses.
  auto spread = [](Case& c, int addresses, int per_address, SlotAttack::Kind kind) {
    for (int i = 0; i < addresses * per_address; ++i) {
      const int address = i % addresses;
      c.sockets.emplace_back(
          "127.1." + std::to_string(address / 200) + "." + std::to_string(1 + address % 200), kind);
    }
  };
  std::vector<Case> cases;
  {
    // Four addresses at their cap of 32, which together fill the server:
    // first the silent and trickled sockets, then the kept-alive ones.
    const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    Case four{"four addresses at their cap", {}, 0};
    for (const Kind kind : {Kind::kSilent, Kind::kTrickle, Kind::kKeptAlive}) {
      for (const char* source : sources) {
        for (int i = 0; i < (kind == Kind::kSilent ? 10 : 11); ++i) {
          four.sockets.emplace_back(source, kind);
        }
      }
    }
    cases.push_back(std::move(four));
    // A flood of silent connects from 500 addresses, one socket each.
    Case flood{"a flood from 500 addresses", {}, 500};
    for (int i = 0; i < 500; ++i) {
      flood.sockets.emplace_back(
          "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250),
          Kind::kSilent);
    }
    cases.push_back(std::move(flood));
    // Eight sockets on each of four addresses that never read the pages
    // they ask for: as many as answers may be under way at once.
    Case unread{"answers nobody reads", {}, 0};
    for (const char* source : sources) {
      for (int i = 0; i < 8; ++i) unread.sockets.emplace_back(source, Kind::kUnread);
    }
    cases.push_back(std::move(unread));
    // Floods from many addresses, more sockets than a small server would
    // keep waiting: heads sent a byte a second, 16 on each of 33
    // addresses and 7 on each of 100, and silent sockets from 200.
    Case slow33{"slow heads, 16 from each of 33 addresses", {}, 0};
    spread(slow33, 33, 16, Kind::kSlowHead);
    cases.push_back(std::move(slow33));
    Case slow100{"700 slow heads from 100 addresses", {}, 0};
    spread(slow100, 100, 7, Kind::kSlowHead);
    cases.push_back(std::move(slow100));
    Case silent200{"silent sockets, 3 from each of 200 addresses", {}, 0};
    spread(silent200, 200, 3, Kind::kSilent);
    cases.push_back(std::move(silent200));
    // A room too small for the flood: every newcomer takes the place of a
    // flood's waiter, and the flood's sockets come straight back.
    Case small{"a full room, renewed from 10 addresses", {}, 200, 64};
    spread(small, 10, 8, Kind::kSilent);
    spread(small, 10, 8, Kind::kSlowHead);
    cases.push_back(std::move(small));
  }
  constexpr const char* kPhone = "127.0.0.9";
  // One case; a failed step ends only its own case.
  auto pair_and_share = [&](const Case& c) {
    sharing().options.room = c.room;
    start();
    SlotAttack attack(m_port, c.sockets);
    ASSERT_TRUE(attack.wait_until_holding(c.renewals));

    const Reply link = send_request(m_port, {"GET", "/?token=" + m_token, {}, {}, false, kPhone});
    EXPECT_EQ(link.status, 303u);
    EXPECT_EQ(link.header("Set-Cookie").rfind("peloryx_session=" + m_token, 0), 0u);
    const Reply login =
        send_request(m_port, {"POST", "/api/auth", {}, dump_json({{"pin", m_pin}}), false, kPhone});
    EXPECT_EQ(login.status, 200u);
    const std::string content = std::string("isi dari HP: ") + c.name;
    const Headers cookie = {{"Cookie", "peloryx_session=" + m_token}};
    Headers upload_headers = cookie;
    upload_headers.emplace_back("X-Filename", "dari-hp.txt");
    const Reply upload =
        send_request(m_port, {"POST", "/api/upload", upload_headers, content, false, kPhone});
    ASSERT_EQ(upload.status, 200u) << upload.body;
    const Reply shelf = send_request(m_port, {"GET", "/api/shelf", cookie, {}, false, kPhone});
    ASSERT_EQ(shelf.status, 200u);
    std::string id;
    for (const Json& item : shelf.json()) {
      if (item["displayName"] == upload.json()["filename"]) id = item["id"].dump();
    }
    ASSERT_FALSE(id.empty()) << shelf.body;
    const Reply download =
        send_request(m_port, {"GET", "/api/download/" + id, cookie, {}, false, kPhone});
    EXPECT_EQ(download.status, 200u);
    EXPECT_EQ(download.body, content);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pair_and_share(c);
  }
}

// One exchange on a connection already open: the request, then its whole
// answer; status 0 when none came.
Reply exchange_on(int fd, const std::string& request) {
  Reply reply;
  if (!send_all(fd, request)) return reply;
  SocketStream stream(fd, -1, std::chrono::seconds(20));
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec) return reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  return reply;
}

// What a phone asks on `count` connections at once: an upload of `fresh`,
// a download of shelf entry `id`, and the shelf list on the rest.
std::vector<std::string> phone_requests(const std::string& cookie, const std::string& id,
                                        const std::string& fresh, std::size_t count) {
  std::vector<std::string> requests = {
      "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + cookie + "X-Filename: baru.bin\r\n" +
          "Content-Length: " + std::to_string(fresh.size()) + "\r\n\r\n" + fresh,
      "GET /api/download/" + id + " HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"};
  while (requests.size() < count) {
    requests.push_back("GET /api/shelf HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
  }
  return requests;
}

// However strangers spread their idle sockets over addresses (each renewed
// at once when the server lets it go), a phone that has logged in opens
// several connections at once, lets them wait while the strangers come and
// go, and then uploads, downloads and lists on all of them together, each
// served. Quiet, its connections wait outside the full server's slots,
// where silent sockets take nothing from them; once it has asked on them,
// the session each carries guards it.
//
// Silent strangers leave only at the first-byte limit, which the phone's
// quiet connections share: where they have not asked, the phone asks before
// a round of renewals. Where they have, the strangers hold off while it
// logs in and asks, with the server full, and come and go while its
// connections wait.
TEST_F(SharingTest, APhoneThatLoggedInIsServedOnEveryConnectionItOpens) {
  using Kind = SlotAttack::Kind;
  struct Case {
    const char* name;
    int addresses;
    int per_address;
    // Sockets let go before the phone comes, and while its connections wait.
    int renewals;
    int renewals_while_waiting;
    // Each of the phone's connections asks once before it waits.
    bool asked_first;
  };
  const std::vector<Case> cases = {
      {"one address", 1, 32, 0, 0, false},
      {"four addresses", 4, 32, 0, 0, false},
      {"80 addresses with two each", 80, 2, 32, 40, true},
      {"160 addresses with one each", 160, 1, 32, 40, true},
  };
  constexpr const char* kPhone = "127.0.0.9";
  constexpr int kWaiting = 6;
  auto phone_shares = [&](const Case& c) {
    start();
    std::vector<std::pair<std::string, Kind>> sockets;
    for (int i = 0; i < c.addresses * c.per_address; ++i) {
      const int address = i % c.addresses;
      sockets.emplace_back(
          "127.0." + std::to_string(10 + address / 200) + "." + std::to_string(1 + address % 200),
          Kind::kSilent);
    }
    SlotAttack attack(m_port, sockets);
    ASSERT_TRUE(attack.wait_until_holding(c.renewals));
    if (c.asked_first) attack.hold(true);

    const std::string cookie = "Cookie: peloryx_session=" + m_token + "\r\n";
    const std::string login_body = dump_json({{"pin", m_pin}});
    // The page's own connection stays open, as a browser keeps it.
    const int page = connect_loopback(m_port, kPhone);
    ASSERT_GE(page, 0);
    const Reply login =
        exchange_on(page,
                    "POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                        std::to_string(login_body.size()) + "\r\n\r\n" + login_body);
    ASSERT_EQ(login.status, 200u);
    const std::string earlier(2 * 1024 * 1024, 'd');
    Headers upload_headers = {{"Cookie", "peloryx_session=" + m_token}, {"X-Filename", "tadi.bin"}};
    const Reply stored =
        send_request(m_port, {"POST", "/api/upload", upload_headers, earlier, false, kPhone});
    ASSERT_EQ(stored.status, 200u) << stored.body;
    const std::string id =
        std::to_string(count("SELECT id FROM shelf_items WHERE display_name = '" +
                             stored.json()["filename"].get<std::string>() + "'"));

    std::vector<int> waiting;
    for (int i = 0; i < kWaiting; ++i) {
      waiting.push_back(connect_loopback(m_port, kPhone));
      if (c.asked_first) {
        ASSERT_EQ(
            exchange_on(waiting.back(), "GET /api/status HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n")
                .status,
            200u);
      }
    }
    attack.hold(false);
    ASSERT_TRUE(attack.wait_until_holding(attack.renewals() + c.renewals_while_waiting));

    const std::string fresh(2 * 1024 * 1024, 'u');
    const std::vector<std::string> requests = phone_requests(cookie, id, fresh, kWaiting);
    std::vector<Reply> replies(kWaiting);
    {
      std::vector<std::jthread> phone;
      for (int i = 0; i < kWaiting; ++i) {
        phone.emplace_back([&, i] { replies[i] = exchange_on(waiting[i], requests[i]); });
      }
    }
    for (int fd : waiting) ::close(fd);
    ::close(page);
    for (int i = 0; i < kWaiting; ++i) {
      EXPECT_EQ(replies[i].status, 200u)
          << "connection " << i << ": " << replies[i].body.substr(0, 200);
    }
    const Json uploaded = Json::parse(replies[0].body, nullptr, false);
    EXPECT_EQ(uploaded.is_object() ? uploaded.value("size", uint64_t{0}) : 0, fresh.size());
    EXPECT_EQ(replies[1].body.size(), earlier.size());
    EXPECT_TRUE(replies[1].body == earlier);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_shares(c);
  }
}

// Strangers hold every slot, each asking now and then or saying nothing,
// some with more sockets trickling heads into the waiting room, while the
// phone (logged in, keeping the page's connection) opens new
// connections at once: a browser's six, or preconnects that stay quiet a
// while before they ask, and one that asks and then uploads slowly. Every
// request that presents the session is served, wherever the strangers
// are, the phone's own address included: no socket that has said nothing
// decides who is let go, and a request with the session wins over one
// without.
TEST_F(SharingTest, EveryRequestWithTheSessionIsServedWhileStrangersHoldEverySlot) {
  using Kind = SlotAttack::Kind;
  constexpr const char* kPhone = "127.0.0.9";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Kind>> sockets;
    // How long the phone's new connections stay quiet before they ask.
    std::chrono::milliseconds quiet;
  };
  auto spread = [](int addresses, int per_address, Kind kind) {
    std::vector<std::pair<std::string, Kind>> sockets;
    for (int i = 0; i < addresses * per_address; ++i) {
      const int address = i % addresses;
      sockets.emplace_back(
          "127.0." + std::to_string(10 + address / 200) + "." + std::to_string(1 + address % 200),
          kind);
    }
    return sockets;
  };
  // The server full of kept-alive strangers, then 400 sockets from
  // `addresses` addresses sending their heads a byte a second, each back at
  // once when cut. The phone's connections stay quiet a while first, as a
  // head lost on the way and sent again would.
  auto slow_heads = [&](int addresses) {
    std::vector<std::pair<std::string, Kind>> sockets = spread(128, 1, Kind::kKeptAlive);
    for (int i = 0; i < 400; ++i) {
      sockets.emplace_back("127.0.20." + std::to_string(1 + i % addresses), Kind::kSlowHead);
    }
    return sockets;
  };
  std::vector<Case> cases = {
      {"128 addresses with one kept-alive socket each", spread(128, 1, Kind::kKeptAlive), 0ms},
      {"a stranger with a wrong cookie on the phone's address", spread(3, 32, Kind::kKeptAlive),
       0ms},
      // A browser's preconnects may wait longer than this before their
      // request: here the phone itself holds back.
      {"160 addresses with one silent socket each, the phone's connections quiet first",
       spread(160, 1, Kind::kSilent), 1500ms},
      {"wrong cookies from four addresses over their cap", spread(4, 40, Kind::kWrongCookie), 0ms},
      {"slow heads from one address", slow_heads(1), 1000ms},
      {"slow heads from 100 addresses", slow_heads(100), 1000ms},
      {"a stranger behind the phone's address, slow heads and silent sockets", {}, 1000ms},
  };
  for (int i = 0; i < 31; ++i) cases[1].sockets.emplace_back(kPhone, Kind::kWrongCookie);
  for (int i = 0; i < 32; ++i) {
    cases.back().sockets.emplace_back(kPhone, Kind::kSlowHead);
    cases.back().sockets.emplace_back(kPhone, Kind::kSilent);
  }

  const auto probe = [&] {
    // The server takes connections in the order they came: once this is
    // answered, it has weighed every connection opened before it.
    return send_request(m_port, {"GET", "/api/status", bearer(), {}, false, "127.0.0.7"}).status;
  };
  auto phone_is_served = [&](const Case& c) {
    start();
    const std::string cookie = "Cookie: peloryx_session=" + m_token + "\r\n";
    const std::string login = dump_json({{"pin", m_pin}});
    // The page's own connection stays open, as a browser keeps it.
    const int page = connect_loopback(m_port, kPhone);
    ASSERT_GE(page, 0);
    ASSERT_EQ(exchange_on(page, "POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                    std::to_string(login.size()) + "\r\n\r\n" + login)
                  .status,
              200u);
    const std::string shared(256 * 1024, 's');
    Headers upload_headers = {{"Cookie", "peloryx_session=" + m_token}, {"X-Filename", "rak.bin"}};
    ASSERT_EQ(
        send_request(m_port, {"POST", "/api/upload", upload_headers, shared, false, kPhone}).status,
        200u);
    const std::string id = std::to_string(count("SELECT MAX(id) FROM shelf_items"));

    SlotAttack attack(m_port, c.sockets);
    ASSERT_TRUE(attack.wait_until_holding(0));
    ASSERT_NE(probe(), 0u);

    constexpr int kAtOnce = 6;
    std::vector<int> fds;
    for (int i = 0; i < kAtOnce + 1; ++i) {
      fds.push_back(connect_loopback(m_port, kPhone));
      ASSERT_GE(fds.back(), 0);
    }
    ASSERT_NE(probe(), 0u);
    if (c.quiet > 0ms) std::this_thread::sleep_for(c.quiet);

    const std::string fresh(256 * 1024, 'u');
    const std::vector<std::string> requests = phone_requests(cookie, id, fresh, kAtOnce);
    std::vector<Reply> replies(kAtOnce);
    Reply asked_first;
    Reply slow_upload;
    {
      std::vector<std::jthread> phone;
      for (int i = 0; i < kAtOnce; ++i) {
        phone.emplace_back([&, i] { replies[i] = exchange_on(fds[i], requests[i]); });
      }
      // A connection that asks first, then sends an upload in pieces.
      phone.emplace_back([&] {
        const int fd = fds[kAtOnce];
        asked_first = exchange_on(fd, "GET /api/status HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n");
        if (asked_first.status != 200) return;
        constexpr int kPieces = 8;
        const std::string piece(16 * 1024, 'p');
        if (!send_all(fd, "POST /api/upload HTTP/1.1\r\nHost: x\r\n" + cookie +
                              "X-Filename: pelan.bin\r\nContent-Length: " +
                              std::to_string(kPieces * piece.size()) + "\r\n\r\n")) {
          return;
        }
        for (int i = 0; i + 1 < kPieces; ++i) {
          if (!send_all(fd, piece)) return;
          // The phone's own pace, not a wait for the server.
          std::this_thread::sleep_for(100ms);
        }
        slow_upload = exchange_on(fd, piece);
      });
    }
    for (int fd : fds) ::close(fd);
    ::close(page);
    for (int i = 0; i < kAtOnce; ++i) {
      EXPECT_EQ(replies[i].status, 200u)
          << "connection " << i << ": " << replies[i].body.substr(0, 200);
    }
    EXPECT_TRUE(replies[1].body == shared);
    EXPECT_EQ(asked_first.status, 200u);
    EXPECT_EQ(slow_upload.status, 200u) << slow_upload.body;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    phone_is_served(c);
  }
}

// Strangers behind the same router as a device (one address for all) open
// more sockets than an address may hold: those over the cap cut off none of
// the device's quiet connections, as when the strangers come from an
// address of their own. The device then asks on each of them and is served.
TEST_F(SharingTest, StrangersOverTheirCapCutOffNoOneElsesQuietConnection) {
  sharing().options.first_byte_timeout = 60s;
  struct Case {
    const char* name;
    // The logged-in phone's preconnected sockets, or a second device's
    // that has not logged in.
    bool phone;
    int quiet;
    const char* strangers;
  };
  constexpr const char* kDevice = "127.0.0.9";
  const std::vector<Case> cases = {
      {"the phone's preconnects, strangers on its address", true, 5, kDevice},
      {"the phone's preconnects, strangers on another address", true, 5, "127.0.0.2"},
      {"a second device's sockets, strangers on its address", false, 4, kDevice},
      {"a second device's sockets, strangers on another address", false, 4, "127.0.0.2"},
  };
  auto check = [&](const Case& c) {
    start();
    const std::string cookie = "Cookie: peloryx_session=" + m_token + "\r\n";
    if (c.phone) {
      ASSERT_EQ(send_request(m_port,
                             {"POST", "/api/auth", {}, dump_json({{"pin", m_pin}}), false, kDevice})
                    .status,
                200u);
    }
    std::vector<int> quiet;
    for (int i = 0; i < c.quiet; ++i) {
      quiet.push_back(connect_loopback(m_port, kDevice));
      ASSERT_GE(quiet.back(), 0);
    }
    std::vector<int> strangers;
    // Eight past the 32 an address may hold.
    for (int i = 0; i < 40; ++i) {
      strangers.push_back(connect_loopback(m_port, c.strangers));
    }
    // The server takes connections in the order they came: once this one
    // is answered, it has weighed every stranger's.
    EXPECT_EQ(send_request(m_port, {"GET", "/api/status", bearer(), {}, false, "127.0.0.7"}).status,
              200u);
    int served = 0;
    for (int fd : quiet) {
      const Reply reply =
          exchange_on(fd, c.phone ? "GET /api/status HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"
                                  : "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
      if (reply.status == 200) ++served;
      ::close(fd);
    }
    for (int fd : strangers) ::close(fd);
    EXPECT_EQ(served, c.quiet);
    shutdown_sharing_server(sharing());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// Four addresses log in once and then fill the server with sockets that
// never present the session: none of them is guarded by that old login, so
// a new device still gets the login page and logs in, and the phone's new
// connection is served.
TEST_F(SharingTest, ALoginGuardsNoLaterSocketOfItsAddress) {
  sharing().options.first_byte_timeout = 60s;
  start();
  constexpr const char* kPhone = "127.0.0.9";
  const char* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  const std::string login = dump_json({{"pin", m_pin}});
  ASSERT_EQ(send_request(m_port, {"POST", "/api/auth", {}, login, false, kPhone}).status, 200u);
  for (const char* source : sources) {
    ASSERT_EQ(send_request(m_port, {"POST", "/api/auth", {}, login, false, source}).status, 200u);
  }
  std::vector<int> idle;
  for (const char* source : sources) {
    for (int i = 0; i < 40; ++i) idle.push_back(connect_loopback(m_port, source));
  }
  const Headers cookie = {{"Cookie", "peloryx_session=" + m_token}};
  constexpr const char* kNewDevice = "127.0.0.8";
  const Reply page = send_request(m_port, {"GET", "/", {}, {}, false, kNewDevice});
  EXPECT_EQ(page.status, 200u);
  EXPECT_NE(page.body.find("Masukkan PIN Sesi"), std::string::npos);
  EXPECT_EQ(send_request(m_port, {"POST", "/api/auth", {}, login, false, kNewDevice}).status, 200u);
  EXPECT_EQ(send_request(m_port, {"GET", "/api/shelf", cookie, {}, false, kPhone}).status, 200u);
  for (int fd : idle) ::close(fd);
}

// A phone asks for a large file on a connection it keeps alive and then
// closes its sending end, as some clients do once they have asked, while
// strangers on four addresses keep the server full: the file still
// arrives whole.
TEST_F(SharingTest, ADownloadOnAKeptAliveConnectionOutlastsThePhoneClosingItsEnd) {
  start();
  constexpr const char* kPhone = "127.0.0.9";
  std::string content(20 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  const Headers cookie = {{"Cookie", "peloryx_session=" + m_token}};
  Headers upload_headers = cookie;
  upload_headers.emplace_back("X-Filename", "besar.bin");
  const Reply stored =
      send_request(m_port, {"POST", "/api/upload", upload_headers, content, false, kPhone});
  ASSERT_EQ(stored.status, 200u) << stored.body;
  const std::string id = std::to_string(count("SELECT MAX(id) FROM shelf_items"));

  std::vector<std::pair<std::string, SlotAttack::Kind>> sockets;
  for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
    for (int i = 0; i < 40; ++i) sockets.emplace_back(source, SlotAttack::kSilent);
  }
  SlotAttack attack(m_port, sockets);
  ASSERT_TRUE(attack.wait_until_holding(32));

  const int fd = connect_loopback(m_port, kPhone);
  ASSERT_GE(fd, 0);
  const std::string session = "Cookie: peloryx_session=" + m_token + "\r\n";
  ASSERT_EQ(exchange_on(fd, "GET /api/shelf HTTP/1.1\r\nHost: x\r\n" + session + "\r\n").status,
            200u);
  ASSERT_TRUE(
      send_all(fd, "GET /api/download/" + id + " HTTP/1.1\r\nHost: x\r\n" + session + "\r\n"));
  ::shutdown(fd, SHUT_WR);

  // Reads what arrives within the limit, up to `until` bytes in all.
  std::string received;
  auto read_up_to = [&](std::size_t until) {
    char chunk[64 * 1024];
    while (received.size() < until) {
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 20'000) <= 0) return;
      const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, until - received.size()), 0);
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
    }
  };
  // The answer is under way; while it waits for the phone to read on, the
  // strangers come and go, each time finding the server full.
  read_up_to(64 * 1024);
  ASSERT_TRUE(attack.wait_until_holding(attack.renewals() + 40));
  const std::size_t head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  read_up_to(head_end + 4 + content.size());
  ::close(fd);
  EXPECT_EQ(received.rfind("HTTP/1.1 200", 0), 0u) << received.substr(0, head_end);
  const std::size_t body = received.size() - (head_end + 4);
  EXPECT_EQ(body, content.size());
  EXPECT_TRUE(received.compare(head_end + 4, std::string::npos, content) == 0);
}

// Every login sends its head first and its body only once all are in:
// checking the limit before the body and counting after it lets them all
// through.
TEST_F(SharingTest, ConcurrentLoginsFromOneAddressGetAtMostFiveJudgements) {
  start();
  constexpr int kLogins = 31;
  const std::string wrong = m_pin == "000000" ? "111111" : "000000";
  const std::string body = dump_json({{"pin", wrong}});
  const std::string head =
      "POST /api/auth HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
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
  EXPECT_EQ(send_request(m_port, {"POST", "/api/auth", {}, body, false, "127.0.0.2"}).status, 429u);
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
