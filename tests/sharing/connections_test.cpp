// Kept-alive connections of the real server over loopback: more of them
// than the server has workers, waiting between requests, sending requests
// ahead, and ending at their time limits.
#include <thread>

#include "fixture.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client connection that keeps its read buffer between answers.
struct Client {
  explicit Client(uint16_t port, const char* source = nullptr,
                  std::chrono::milliseconds limit = 30s)
      : fd(connect_loopback(port, source)), stream(fd, -1, limit) {}
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The next answer; status 0 when none came within the limit.
  Reply read() {
    Reply reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return reply;
    reply.status = parser.get().result_int();
    for (const auto& field : parser.get()) {
      reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    reply.body = parser.get().body();
    return reply;
  }
  // True when the server ends the connection within the limit.
  bool closed_by_server() {
    char byte = 0;
    error_code ec;
    stream.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

  int fd;
  SocketStream stream;
  boost::beast::flat_buffer buffer;
};

std::string request_text(const std::string& method, const std::string& target,
                         const std::string& token, const std::string& body = {},
                         const std::string& extra = {}) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     token + "\r\n" + extra;
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

// Every worker of the server waits on an upload whose body does not come;
// the kept-alive connections, outnumbering the workers, are all still
// served, and the uploads finish once their bodies arrive.
TEST_F(SharingTest, KeptAliveConnectionsAreServedWhileUploadsWaitForTheirBodies) {
  // The uploads hold their workers for longer than the client waits.
  sharing().options.io_timeout = 120s;
  start();
  constexpr int kKeptAlive = 24;
  // More than the server ever has cores to give workers to; fewer than the
  // 32 handlers that may run at once, so requests still find room.
  constexpr int kUploads = 20;
  std::vector<std::unique_ptr<Client>> kept;
  for (int i = 0; i < kKeptAlive; ++i) {
    kept.push_back(std::make_unique<Client>(m_port));
    ASSERT_GE(kept.back()->fd, 0);
    ASSERT_TRUE(send_all(kept.back()->fd, request_text("GET", "/api/status", m_token)));
    ASSERT_EQ(kept.back()->read().status, 200u);
  }
  // Each upload's handler answers "100 Continue" once it waits for the body.
  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < kUploads; ++i) {
    uploads.push_back(std::make_unique<Client>(m_port, "127.0.0.3"));
    ASSERT_GE(uploads.back()->fd, 0);
    const std::string head = "POST /api/upload HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                             m_token + "\r\nX-Filename: held" + std::to_string(i) +
                             ".bin\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n";
    ASSERT_TRUE(send_all(uploads.back()->fd, head));
  }
  for (auto& upload : uploads) ASSERT_EQ(upload->read().status, 100u);

  for (int i = 0; i < kKeptAlive; ++i) {
    ASSERT_TRUE(send_all(kept[i]->fd, request_text("GET", "/api/status", m_token)));
    const Reply reply = kept[i]->read();
    ASSERT_EQ(reply.status, 200u) << "kept-alive connection " << i;
    EXPECT_EQ(reply.json()["port"], m_port);
  }
  EXPECT_EQ(get(m_port, "/api/status", bearer()).status, 200u);

  for (auto& upload : uploads) ASSERT_TRUE(send_all(upload->fd, "isi!"));
  for (int i = 0; i < kUploads; ++i) {
    const Reply reply = uploads[i]->read();
    EXPECT_EQ(reply.status, 200u) << "upload " << i;
    EXPECT_EQ(reply.json()["size"], 4) << "upload " << i;
  }
}

// Requests sent ahead on one connection are answered in order, each with
// its own answer, and the last one's "Connection: close" ends it.
TEST_F(SharingTest, RequestsSentAheadAreAnsweredInOrder) {
  start();
  const std::string shared = "berkas di rak\n";
  Client setup(m_port);
  ASSERT_TRUE(send_all(
      setup.fd, request_text("POST", "/api/upload", m_token, shared, "X-Filename: rak.txt\r\n")));
  ASSERT_EQ(setup.read().status, 200u);
  const std::string id = std::to_string(count("SELECT MAX(id) FROM shelf_items"));

  struct Case {
    std::string request;
    unsigned status;
    std::string body;  // empty: not compared
  };
  const std::vector<Case> cases = {
      {request_text("GET", "/api/download/" + id, m_token), 200, shared},
      {request_text("POST", "/api/clipboard", m_token, R"({"text":"pertama"})"), 200,
       R"({"success":true})"},
      {request_text("GET", "/api/tidak-ada", m_token), 404,
       R"({"error":"Endpoint tidak ditemukan"})"},
      {"GET /api/shelf HTTP/1.1\r\nHost: x\r\n\r\n", 401,
       R"({"error":"Akses tidak sah. Sesi tidak valid atau kadaluarsa."})"},
      {request_text("GET", "/api/download/" + id, m_token), 200, shared},
      {request_text("GET", "/api/status", m_token, {}, "Connection: close\r\n"), 200, {}},
  };
  std::string all;
  for (const Case& c : cases) all += c.request;
  Client client(m_port);
  ASSERT_TRUE(send_all(client.fd, all));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Reply reply = client.read();
    EXPECT_EQ(reply.status, cases[i].status) << "request " << i;
    if (!cases[i].body.empty()) {
      EXPECT_EQ(reply.body, cases[i].body) << "request " << i;
    }
  }
  EXPECT_TRUE(client.closed_by_server());
}

// After an answer, the next request on the connection is read however it
// arrives: at once, its head in pieces with pauses between them, without
// the session, or unreadable (which ends the connection with its status).
TEST_F(SharingTest, TheNextRequestOnAConnectionIsReadHoweverItArrives) {
  start();
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    unsigned status;
  };
  const std::string status = request_text("GET", "/api/status", m_token);
  const std::vector<Case> cases = {
      {"at once", {status}, 200},
      {"in two pieces", {status.substr(0, 7), status.substr(7)}, 200},
      {"in three pieces, the last its blank line",
       {status.substr(0, 20), status.substr(20, status.size() - 22), "\r\n"},
       200},
      {"without the session", {"GET /api/shelf HTTP/1.1\r\nHost: x\r\n\r\n"}, 401},
      {"unreadable", {"GET /api/status HTTP/1.1\r\nHost x\r\n\r\n"}, 400},
  };
  for (const auto pause : {0ms, 5ms, 60ms}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pause.count()) + " ms apart");
      Client client(m_port);
      ASSERT_TRUE(send_all(client.fd, status));
      ASSERT_EQ(client.read().status, 200u);
      for (const std::string& piece : c.pieces) {
        // The client's own pace, not a wait for the server.
        std::this_thread::sleep_for(pause);
        ASSERT_TRUE(send_all(client.fd, piece));
      }
      EXPECT_EQ(client.read().status, c.status);
      if (c.status == 400) {
        EXPECT_TRUE(client.closed_by_server());
        continue;
      }
      // The connection goes on.
      ASSERT_TRUE(send_all(client.fd, status));
      EXPECT_EQ(client.read().status, 200u);
    }
  }
}

// A new connection that sends nothing ends at the first-byte limit; one
// that was answered and kept alive outlives that limit and ends at the
// idle limit. Neither ends before its limit.
TEST_F(SharingTest, WaitingConnectionsEndAtTheirOwnLimits) {
  constexpr auto kFirstByte = 500ms;
  constexpr auto kIdle = 2000ms;
  sharing().options.first_byte_timeout = kFirstByte;
  sharing().options.idle_timeout = kIdle;
  start();
  struct Case {
    const char* name;
    bool answered_first;
    std::chrono::milliseconds limit;
  };
  const Case cases[] = {{"silent new connection", false, kFirstByte},
                        {"kept-alive connection", true, kIdle}};
  for (const Case& c : cases) {
    // Taken before the connect or the request that starts the server's
    // count: however late this thread runs, the count cannot start earlier.
    auto since = Clock::now();
    Client client(m_port);
    ASSERT_GE(client.fd, 0) << c.name;
    if (c.answered_first) {
      since = Clock::now();
      ASSERT_TRUE(send_all(client.fd, request_text("GET", "/api/status", m_token)));
      ASSERT_EQ(client.read().status, 200u) << c.name;
    }
    EXPECT_TRUE(client.closed_by_server()) << c.name;
    EXPECT_GE(Clock::now() - since, c.limit) << c.name;
  }
}

// While the desktop holds the database, the phone's shelf requests wait
// on it in the server's workers, longer than any limit on a request's
// arrival; requests that came whole in time are answered once it is free,
// never dropped unanswered, and the status requests beside them are
// answered meanwhile.
TEST_F(SharingTest, RequestsThatCameInTimeAreAnsweredHoweverLongTheyWaitForTheDatabase) {
  constexpr auto kLimit = 200ms;
  sharing().options.first_byte_timeout = kLimit;
  sharing().options.request_timeout = kLimit;
  start();
  constexpr int kHeld = 8;
  const std::string shelf = request_text("GET", "/api/shelf", m_token);
  std::vector<std::unique_ptr<Client>> held;
  {
    const auto locked = m_state->db->lock();
    for (int i = 0; i < kHeld; ++i) {
      held.push_back(std::make_unique<Client>(m_port));
      ASSERT_GE(held.back()->fd, 0);
      ASSERT_TRUE(send_all(held.back()->fd, shelf));
    }
    for (int i = 0; i < 3; ++i) {
      Client client(m_port);
      ASSERT_TRUE(send_all(client.fd, request_text("GET", "/api/status", m_token)));
      ASSERT_EQ(client.read().status, 200u);
    }
    // Every limit the held requests could meet has passed.
    std::this_thread::sleep_until(Clock::now() + 5 * kLimit);
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i]->read().status, 200u) << "held request " << i;
  }
}

}  // namespace
}  // namespace peloryx::sharing::test
