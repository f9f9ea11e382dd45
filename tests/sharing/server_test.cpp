/*
 * Tests the local sharing server's lifecycle and HTTP front door by driving it through the
 * fixture's commands and real loopback requests. The tests cover status before, during and after a
 * run, falling back to the next port, PIN login and its blocks, the places a session token may be
 * carried, unknown routes and the cap on concurrent handlers. Helpers occupy ports with listeners
 * of the test's own and check a fixed set of security headers on replies. advance_clock moves the
 * login blocks' windows forward without real waiting, and the fork test isolates ports in a
 * network namespace of its own.
 */
#include <sched.h>
#include <sys/wait.h>

#include <regex>
#include <thread>

#include "core/errors.hpp"
#include "fixture.hpp"
#include "support/wait.hpp"

namespace peloryx::sharing::test {
namespace {

using namespace std::chrono_literals;

// Binds a listener of the test's own; -1 when the port is taken.
int hold_port(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel choose a free port; bound_port reads the chosen number back.
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    // Closing on failure leaves no descriptor open when the port is already held.
    return -1;
  }
  // The caller owns the listener and must close it; the port stays taken until then.
  return fd;
}

uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // getsockname reports the port in network byte order, so ntohs turns it into the host number the
  // server is asked for.
  return ntohs(address.sin_port);
}

// Each row is a header name and the exact value every checked reply must carry; the policy string
// is compared whole.
const char* const kSecurityHeaders[][2] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
    {"Content-Security-Policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
     "img-src 'self' data:; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
};

void expect_security_headers(const Reply& reply) {
  // Streaming the name labels which header of the set failed.
  for (const auto& [name, value] : kSecurityHeaders) EXPECT_EQ(reply.header(name), value) << name;
}

TEST_F(SharingTest, StatusBeforeAnyStartHasTheStartValues) {
  // With no run yet, token, url and qrSvg are empty and the port is the default start of 4242.
  EXPECT_EQ(
      dump_json(command("get_sharing_status")),
      R"({"isRunning":false,"ipAddress":"127.0.0.1","port":4242,"token":"","url":"","qrSvg":"","connectedDevices":0})");
}

TEST_F(SharingTest, StartAnswersTheRunAndServesIt) {
  const Json status = start();
  EXPECT_TRUE(status["isRunning"].get<bool>());
  // The probe only had loopback, which never counts as the LAN address.
  EXPECT_EQ(status["ipAddress"], "127.0.0.1");
  EXPECT_GT(m_port, 0);
  // The status's token field is six digits, while the URL carries a separate 64-hex-digit token.
  EXPECT_TRUE(std::regex_match(status["token"].get<std::string>(), std::regex("[0-9]{6}")));
  EXPECT_TRUE(std::regex_match(
      status["url"].get<std::string>(),
      std::regex("http://127\\.0\\.0\\.1:" + std::to_string(m_port) + "/\\?token=[0-9a-f]{64}")));
  const std::string svg = status["qrSvg"];
  // rfind with position 0 finds the prefix only at the start, so this checks that the SVG begins
  // with an XML declaration.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("fill=\"#ffffff\""), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#000000\""), std::string::npos);
  EXPECT_EQ(status["connectedDevices"], 0);
  // The status command must repeat exactly what start returned.
  EXPECT_EQ(command("get_sharing_status"), status);

  const Reply reply = get(m_port, "/api/status", bearer());
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"port":)" + std::to_string(m_port) +
                            R"(,"status":"ok","system":"Peloryx Desktop"})");
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  expect_security_headers(reply);
  // Any method reaches the status.
  EXPECT_EQ(post(m_port, "/api/status", "", bearer()).status, 200u);
}

TEST_F(SharingTest, StopKeepsTheRunsValuesAndRestartIssuesNewCredentials) {
  const Json first = start();
  const uint16_t first_port = m_port;
  const std::string first_token = m_token;
  ASSERT_EQ(post(m_port, "/api/auth", dump_json({{"pin", m_pin}})).status, 200u);
  // One PIN login from the default address makes one connected device.
  EXPECT_EQ(command("get_sharing_status")["connectedDevices"], 1);

  Json stopped = command("stop_sharing_server");
  EXPECT_FALSE(stopped["isRunning"].get<bool>());
  EXPECT_EQ(stopped["connectedDevices"], 0);
  // A stop resets only isRunning and connectedDevices; every other field keeps the stopped run's
  // value.
  for (const char* key : {"ipAddress", "port", "token", "url", "qrSvg"}) {
    EXPECT_EQ(stopped[key], first[key]) << key;
  }
  // The listener closes once the loop has seen the stop.
  EXPECT_TRUE(peloryx::testing::eventually([&] {
    const int fd = connect_loopback(first_port);
    if (fd >= 0) ::close(fd);
    return fd < 0;
  }));

  const Json second = start();
  EXPECT_NE(second["token"], first["token"]);
  EXPECT_NE(second["url"], first["url"]);
  EXPECT_NE(second["qrSvg"], first["qrSvg"]);
  EXPECT_EQ(second["connectedDevices"], 0);
  // Credentials of the earlier run are refused by the new one.
  EXPECT_EQ(get(m_port, "/api/shelf", {{"Cookie", "peloryx_session=" + first_token}}).status, 401u);
  EXPECT_EQ(get(m_port, "/api/shelf", bearer()).status, 200u);
}

TEST_F(SharingTest, StartTakesTheNextPortWhenOneIsTaken) {
  // The test holds a kernel-chosen port so the server's first choice is taken.
  const int taken = hold_port(0);
  ASSERT_GE(taken, 0);
  const uint16_t port = bound_port(taken);
  const Json status = command("start_sharing_server", {{"port", port}});
  const uint16_t got = status["port"];
  EXPECT_GT(got, port);
  // The run has 15 ports: asking for p, the server may land anywhere from p+1 to p+14.
  EXPECT_LT(got, port + 15);
  EXPECT_EQ(get(got, "/api/status",
                {{"X-Peloryx-Token", status["url"].get<std::string>().substr(
                                         status["url"].get<std::string>().find("token=") + 6)}})
                .status,
            200u);
  ::close(taken);
}

TEST_F(SharingTest, StartFailsWhenNoPortOfTheRunBinds) {
  constexpr const char* kText =
      "Gagal mengikat port jaringan lokal. Pastikan firewall atau port 4242-4255 diizinkan.";
  // A start of 65535 has no port below the bound at all.
  EXPECT_EQ(command_error("start_sharing_server", {{"port", 65535}}), kText);

  // The run of the default start, 4242 to 4256, all held by the test: in a
  // network namespace of its own, where no other program holds or frees a
  // port meanwhile. A child process, as only a single thread may enter a
  // user namespace (needed without root).
  const pid_t child = ::fork();
  if (child == 0) {
    // Entering a network namespace alone needs root; otherwise a user namespace is tried too, and
    // exit code 77 tells the parent to skip.
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
    for (uint16_t port = 4242; port <= 4256; ++port) {
      // Every port of the default run, 4242 to 4256, is held so the default start has nowhere to
      // bind.
      if (hold_port(port) < 0) ::_exit(2);
    }
    const auto state = make_sharing_state();
    state->options.probe_targets = {{"127.0.0.1", 9}};
    try {
      // Port 5000 lies outside the held run, so this first start must succeed and leave a run
      // going.
      start_sharing_server(state, m_state->db, 5000);
    } catch (...) {
      ::_exit(3);
    }
    try {
      // With no port given the start uses the default run, which is fully held, so it must throw.
      start_sharing_server(state, m_state->db, std::nullopt);
      ::_exit(4);
    } catch (const CommandError& e) {
      if (std::string_view(e.what()) != kText) ::_exit(5);
    }
    // The failed start has stopped the earlier run.
    ::_exit(current_status(*state).is_running ? 6 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Exit codes other than 77 and 0 map to the failure list in the message below.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace of our own here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: a port of the run was taken, 3: the first start failed, "
         "4: the start bound a port, 5: another text, 6: still running";
}

TEST_F(SharingTest, PinLoginCases) {
  start();
  struct Case {
    std::string body;
    unsigned status;
  };
  // Whitespace around the PIN or the body and extra keys are accepted; a longer, shorter or
  // numeric PIN, trailing bytes or non-JSON are refused. That makes five failures, exactly the
  // per-address limit.
  const std::vector<Case> cases = {
      {dump_json({{"pin", "  " + m_pin + " "}}), 200},
      {dump_json({{"pin", m_pin}, {"other", 1}}), 200},
      {" \n" + dump_json({{"pin", m_pin}}) + "\n ", 200},
      {dump_json({{"pin", m_pin + "0"}}), 401},
      {dump_json({{"pin", m_pin.substr(0, 5)}}), 401},
      {dump_json({{"pin", std::stoi(m_pin)}}), 401},
      {dump_json({{"pin", m_pin}}) + "x", 401},
      {"not json", 401},
  };
  for (const Case& c : cases) {
    const Reply reply = post(m_port, "/api/auth", c.body, {{"Content-Type", "application/json"}});
    // All five refusals still answer 401 because the block applies only after the fifth failure.
    EXPECT_EQ(reply.status, c.status) << c.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, R"({"success":true})");
      EXPECT_EQ(reply.header("Set-Cookie"),
                "peloryx_session=" + m_token + "; HttpOnly; SameSite=Strict; Path=/");
      expect_security_headers(reply);
    } else {
      EXPECT_EQ(reply.json()["error"],
                "PIN sesi salah. Silakan periksa 6-digit PIN di desktop Anda.");
      EXPECT_EQ(reply.header("Set-Cookie"), "");
    }
  }
  // Three successful logins from one address count as one device.
  EXPECT_EQ(command("get_sharing_status")["connectedDevices"], 1);
  // Sent from another address, because the five refusals above blocked the default one.
  EXPECT_EQ(
      send_request(m_port,
                   {"GET", "/", {{"Cookie", "peloryx_session=" + m_token}}, {}, false, "127.0.0.2"})
          .status,
      200u);
  // The second address with the session cookie raises the count to 2: devices are counted per
  // address.
  EXPECT_EQ(command("get_sharing_status")["connectedDevices"], 2);
}

TEST_F(SharingTest, StopClosesIdleKeepAliveConnections) {
  // Longer than the client waits below: only the stop can end it in time.
  sharing().options.first_byte_timeout = std::chrono::seconds(60);
  start();
  // A connection that sends nothing; the server takes it before the next
  // one (its listener's queue is first come, first served).
  const int silent = connect_loopback(m_port);
  ASSERT_GE(silent, 0);
  const int fd = connect_loopback(m_port);
  ASSERT_GE(fd, 0);
  // The client's own 10-second timeout limits how long each read may wait.
  SocketStream stream(fd, -1, std::chrono::seconds(10));
  http::request<http::string_body> request{http::verb::get, "/api/status", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set("Authorization", "Bearer " + m_token);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  // A keep-alive response means the server would otherwise hold the connection open.
  ASSERT_TRUE(response.keep_alive());

  command("stop_sharing_server");
  // The client gives up after 10 seconds, before the server's 15-second
  // idle limit: only the stop can close the connection in time.
  char byte = 0;
  error_code ec;
  stream.read_some(boost::asio::buffer(&byte, 1), ec);
  // eof shows the server closed the connection; a client timeout would report a different error.
  EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
  ::close(fd);
  SocketStream silent_stream(silent, -1, std::chrono::seconds(10));
  // The silent connection must also close, even with a 60-second first-byte limit.
  silent_stream.read_some(boost::asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, boost::asio::error::eof) << ec.message();
  ::close(silent);
}

TEST_F(SharingTest, FiveFailuresBlockAnAddressForAMinute) {
  start();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(post(m_port, "/api/auth", R"({"pin":"x"})").status, 401u);
  }
  const Reply blocked = post(m_port, "/api/auth", dump_json({{"pin", m_pin}}));
  // Even the correct PIN is refused once the address has five failures.
  EXPECT_EQ(blocked.status, 429u);
  EXPECT_EQ(blocked.json()["error"], "Terlalu banyak percobaan gagal. Silakan tunggu 1 menit.");
  // The block covers every request of the address, even with the session.
  EXPECT_EQ(get(m_port, "/api/status", bearer()).status, 429u);
  // Other addresses are not affected.
  EXPECT_EQ(send_request(m_port, {"GET", "/api/status", bearer(), {}, false, "127.0.0.2"}).status,
            200u);

  // After 59 seconds the block still holds; one more second makes 60 and lifts it.
  advance_clock(59);
  EXPECT_EQ(get(m_port, "/api/status", bearer()).status, 429u);
  advance_clock(1);
  EXPECT_EQ(post(m_port, "/api/auth", dump_json({{"pin", m_pin}})).status, 200u);
}

TEST_F(SharingTest, TwentyFailedLoginsOverallBlockLoginsFromAnyAddress) {
  start();
  // Five addresses with four failures each make 20 failures overall, yet none reaches the
  // per-address limit of five.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
  for (const char* source : sources) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(
          send_request(m_port, {"POST", "/api/auth", {}, R"({"pin":"000000x"})", false, source})
              .status,
          401u);
    }
  }
  // A fresh address with the right PIN is refused: only the overall count can block it.
  EXPECT_EQ(send_request(m_port,
                         {"POST", "/api/auth", {}, dump_json({{"pin", m_pin}}), false, "127.0.0.7"})
                .status,
            429u);
  // Requests other than logins of addresses under five failures still pass.
  EXPECT_EQ(send_request(m_port, {"GET", "/api/status", bearer(), {}, false, "127.0.0.2"}).status,
            200u);
  // Sixty seconds later logins are accepted again.
  advance_clock(60);
  EXPECT_EQ(send_request(m_port,
                         {"POST", "/api/auth", {}, dump_json({{"pin", m_pin}}), false, "127.0.0.7"})
                .status,
            200u);
}

TEST_F(SharingTest, PairingLinkRedirectsWithTheCookieAndServesTheCompanionPage) {
  start();
  const Reply redirect = get(m_port, "/?token=" + m_token);
  EXPECT_EQ(redirect.status, 303u);
  EXPECT_TRUE(redirect.body.empty());
  // Seven headers are two for the redirect plus the five security headers; the order puts Location
  // first and Set-Cookie second.
  ASSERT_GE(redirect.headers.size(), 7u);
  EXPECT_EQ(redirect.headers[0].first, "Location");
  EXPECT_EQ(redirect.headers[0].second, "/");
  EXPECT_EQ(redirect.headers[1].first, "Set-Cookie");
  EXPECT_EQ(redirect.headers[2].first, "X-Content-Type-Options");
  expect_security_headers(redirect);

  // The session cookie is found among several cookie pairs.
  const Reply page = get(m_port, "/", {{"Cookie", "theme=dark; peloryx_session=" + m_token}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<title>Peloryx • Companion Berkas</title>"), std::string::npos);
  EXPECT_EQ(command("get_sharing_status")["connectedDevices"], 1);

  // Without a session, /index.html serves the login page instead of 401.
  const Reply login = get(m_port, "/index.html");
  EXPECT_EQ(login.status, 200u);
  EXPECT_NE(login.body.find("<title>Peloryx • Akses Jaringan Lokal</title>"), std::string::npos);
  EXPECT_NE(login.body.find("Masukkan PIN Sesi"), std::string::npos);
  expect_security_headers(login);
}

TEST_F(SharingTest, SessionTokenIsAcceptedFromEachCarrier) {
  start();
  // Header names and the Bearer scheme match in any case, values are trimmed, and the cookie may
  // sit in a second Cookie header with spaces around '='.
  const std::vector<Headers> accepted = {
      {{"Authorization", "Bearer " + m_token}},
      {{"authorization", "bearer " + m_token}},
      {{"X-Peloryx-Token", m_token}},
      {{"x-peloryx-token", "  " + m_token + " "}},
      {{"Cookie", "peloryx_session=" + m_token}},
      {{"Cookie", "a=b"}, {"Cookie", " peloryx_session = " + m_token + " "}},
  };
  for (const Headers& headers : accepted) {
    EXPECT_EQ(get(m_port, "/api/shelf", headers).status, 200u) << headers.front().second;
  }
  // The token is also read from the query string among other parameters.
  EXPECT_EQ(get(m_port, "/api/shelf?x=1&token=" + m_token).status, 200u);

  const std::vector<Headers> refused = {
      {},
      {{"Authorization", "Basic " + m_token}},
      {{"Cookie", "peloryx_session=" + m_token.substr(1)}},
  };
  for (const Headers& headers : refused) {
    const Reply reply = get(m_port, "/api/shelf", headers);
    EXPECT_EQ(reply.status, 401u);
    EXPECT_EQ(reply.json()["error"], "Akses tidak sah. Sesi tidak valid atau kadaluarsa.");
  }
}

TEST_F(SharingTest, WrongCookiesCountNoFailureButWrongHeaderTokensDo) {
  start();
  // Eight wrong cookies exceed five failures, yet a valid bearer still passes afterwards.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(get(m_port, "/api/shelf", {{"Cookie", "peloryx_session=wrong"}}).status, 401u);
  }
  EXPECT_EQ(get(m_port, "/api/shelf", bearer()).status, 200u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(get(m_port, "/api/shelf", {{"X-Peloryx-Token", "wrong"}}).status, 401u);
  }
  // Five wrong header tokens block the address, so even the valid bearer gets 429.
  EXPECT_EQ(get(m_port, "/api/shelf", bearer()).status, 429u);
}

TEST_F(SharingTest, AnOldPairingLinkShowsTheLoginPageAndCountsAFailure) {
  start();
  const std::string old_token = m_token;
  // The second start issues new credentials, so the first token is stale.
  start();
  for (int i = 0; i < 5; ++i) {
    const Reply reply = get(m_port, "/?token=" + old_token);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_NE(reply.body.find("Masukkan PIN Sesi"), std::string::npos);
  }
  // Five stale links count as five failures, which blocks even the plain page.
  EXPECT_EQ(get(m_port, "/").status, 429u);
}

TEST_F(SharingTest, UnknownRoutesAnswer401WithoutAndThe404WithTheSession) {
  start();
  // Without a session an unknown path answers 401, the same as a known one.
  EXPECT_EQ(get(m_port, "/nothing").status, 401u);
  const Reply missing = get(m_port, "/nothing", bearer());
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, R"({"error":"Endpoint tidak ditemukan"})");
  // A known path with another method is unknown too.
  EXPECT_EQ(post(m_port, "/api/shelf", "", bearer()).status, 404u);
  EXPECT_EQ(get(m_port, "/api/upload", bearer()).status, 404u);
  // Paths match case-sensitively.
  EXPECT_EQ(get(m_port, "/API/STATUS", bearer()).status, 404u);
}

TEST_F(SharingTest, TheThirtyThirdConcurrentRequestIsRefusedAsBusy) {
  // Held handlers must outlive a slow machine's polling below.
  sharing().options.io_timeout = std::chrono::seconds(120);
  start();
  // Each held upload keeps its handler waiting for a body that never comes.
  // They come from two devices, as no one device may hold that many.
  int held_count = 0;
  auto hold = [&] {
    const int fd = connect_loopback(m_port, ++held_count % 2 == 0 ? "127.0.0.3" : nullptr);
    EXPECT_GE(fd, 0);
    // Content-Length 10 with no body leaves the upload handler waiting.
    const std::string head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             m_token + "\r\nX-Filename: held.bin\r\nContent-Length: 10\r\n\r\n";
    EXPECT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    return fd;
  };
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) held.push_back(hold());
  // The handlers start on their own threads: wait for all 32, with a limit.
  // A held upload that arrived while one of our status requests took a slot
  // was itself answered busy; hold a new one in its place. Every one is
  // answered: one closed without a word was dropped by the server.
  Reply busy;
  int dropped = 0;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (busy.status != 503 && std::chrono::steady_clock::now() < limit) {
    busy = get(m_port, "/api/status", bearer());
    if (busy.status == 503) break;
    for (int& fd : held) {
      char c;
      const ssize_t peeked = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      // A recv of 0 is an orderly close and an error other than EAGAIN/EWOULDBLOCK is a reset,
      // both without an answer; a byte means an answer came, a busy reply.
      const bool closed = peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      // Nothing readable and no close: the handler is still held.
      if (peeked <= 0 && !closed) continue;
      if (closed) ++dropped;
      ::close(fd);
      // Each replacement keeps 32 uploads outstanding.
      fd = hold();
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(dropped, 0) << "held uploads closed without an answer";
  EXPECT_EQ(busy.status, 503u);
  EXPECT_EQ(busy.body, R"({"error":"Server sedang sibuk. Coba lagi sebentar."})");
  expect_security_headers(busy);

  // Closing the held uploads frees their handlers, after which status requests are served again.
  for (int fd : held) ::close(fd);
  Reply after;
  EXPECT_TRUE(peloryx::testing::eventually([&] {
    after = get(m_port, "/api/status", bearer());
    return after.status == 200;
  })) << "still answered "
      << after.status;
}

}  // namespace
}  // namespace peloryx::sharing::test
