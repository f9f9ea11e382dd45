/*
 * Runs the real sharing server against a database under a temporary home and gives tests loopback
 * clients for it. The constructor opens the database, builds app state with a sharing part,
 * installs the sharing module into a command table and routes events to a recording sink.
 * `start()` then launches the server on a system-picked port and keeps its port, URL token and pin
 * for later requests. Clients connect through `connect_loopback`, send one request and collect the
 * answer as a `Reply`. The server's clock is the steady clock plus a shared offset, so
 * `advance_clock` moves server time without sleeping. The destructor stops the server before it
 * clears the clipboard writer and the sink, and only then shuts the table.
 */
#pragma once
// The real sharing server on loopback, a Beast client with time limits and
// a recording event sink.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "core/services.hpp"
#include "sharing/clipboard_writer.hpp"
#include "sharing/http_server.hpp"
#include "sharing/module.hpp"
#include "sharing/sharing_state.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_home.hpp"

namespace peloryx::sharing::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  unsigned status = 0;
  Headers headers;
  std::string body;

  // Header names are matched exactly, case included, and the first match wins; an absent header
  // and an empty one both give an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return {};
  }
  Json json() const { return Json::parse(body); }
};

using RecordingSink = peloryx::testing::RecordingSink;

// Sends every byte; false once the peer is gone.
inline bool send_all(int fd, std::string_view data) {
  // `send` may take only part of the data, so the sent prefix is dropped and the rest is sent
  // again.
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A connected loopback socket, optionally from another 127.x source;
// `narrow`: with small segments and a small receive window.
inline int connect_loopback(uint16_t port, const char* source = nullptr, bool narrow = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Both options are set before `connect`, so they already apply to the handshake; their results
  // are not checked.
  if (narrow) {
    const int segment = 536;
    const int window = 4096;
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  }
  if (source) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct RequestSpec {
  std::string method = "GET";
  std::string target = "/";
  Headers headers;
  std::string body;
  bool chunked = false;
  const char* source = nullptr;
};

// One request on a fresh connection; status 0 when the server answered
// nothing within the limit.
inline Reply send_request(uint16_t port, const RequestSpec& spec) {
  Reply reply;
  const int fd = connect_loopback(port, spec.source);
  if (fd < 0) return reply;
  SocketStream stream(fd, -1, std::chrono::seconds(20));
  http::request<http::string_body> request;
  request.method_string(spec.method);
  request.target(spec.target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1");
  for (const auto& [name, value] : spec.headers) request.insert(name, value);
  request.body() = spec.body;
  // Chunked wins over a length; a POST with an empty body still sends Content-Length: 0, while a
  // GET without a body sends neither header.
  if (spec.chunked) {
    request.chunked(true);
  } else if (!spec.body.empty() || spec.method == "POST") {
    request.content_length(spec.body.size());
  }
  error_code ec;
  http::write(stream, request, ec);
  if (!ec) {
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raised far above Beast's default body limit so large downloads are read whole rather than
    // failing as an error.
    parser.body_limit(1ULL << 32);
    http::read(stream, buffer, parser, ec);
    // On a failed write or read, status stays 0, which callers read as no answer.
    if (!ec) {
      const auto& response = parser.get();
      reply.status = response.result_int();
      for (const auto& field : response) {
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      reply.body = response.body();
    }
  }
  ::close(fd);
  return reply;
}

inline Reply get(uint16_t port, const std::string& target, Headers headers = {}) {
  // The braces fill RequestSpec's fields in declaration order: method, target, headers, body,
  // chunked, source.
  return send_request(port, {"GET", target, std::move(headers), {}, false, nullptr});
}
inline Reply post(uint16_t port, const std::string& target, std::string body,
                  Headers headers = {}) {
  return send_request(port, {"POST", target, std::move(headers), std::move(body), false, nullptr});
}

class SharingTest : public ::testing::Test {
 protected:
  SharingTest() {
    auto opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
    EXPECT_FALSE(opened.in_memory);
    m_state = std::make_shared<core::AppState>();
    m_state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
    m_state->set_part(make_sharing_state());
    {
      SharingOptions& options = sharing().options;
      // Only loopback routes: the probe never looks past this machine.
      options.probe_targets = {{"127.0.0.1", 9}};
      // The lambda holds its own copy of the shared offset, so the server's clock stays valid
      // however long the options keep it.
      options.clock = [offset = m_clock_offset] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(offset->load());
      };
      options.io_timeout = std::chrono::seconds(10);
    }
    m_table = std::make_unique<core::CommandTable>(m_state, 1, 1);
    core::Registry registry{*m_table, m_services};
    install(registry);
    core::set_event_sink(m_sink);
  }
  ~SharingTest() override {
    shutdown_sharing_server(sharing());
    set_clipboard_text_writer({});
    core::set_event_sink(nullptr);
    m_table->shutdown();
  }

  // Assumes the sharing part set in the constructor is still present; `part` is dereferenced
  // without a check.
  SharingState& sharing() { return *m_state->part<SharingState>(); }

  Json command(const char* name, Json args = Json::object()) {
    auto result = m_table->invoke_sync(name, std::move(args));
    EXPECT_TRUE(result.ok) << name << ": " << result.error;
    return result.value;
  }
  std::string command_error(const char* name, Json args = Json::object()) {
    auto result = m_table->invoke_sync(name, std::move(args));
    EXPECT_FALSE(result.ok) << name << " answered " << result.value.dump();
    return result.error;
  }

  // Starts on a port the system picks, so parallel suites never collide.
  Json start() {
    // Port 0 asks the system for a free port, and the port actually bound is read back from the
    // status.
    Json status = command("start_sharing_server", {{"port", 0}});
    m_port = status.value("port", uint16_t{0});
    const std::string url = status.value("url", "");
    // The session token is taken as everything after "token=" in the status URL.
    m_token = url.substr(url.find("token=") + 6);
    m_pin = status.value("token", "");
    return status;
  }
  Headers bearer() const { return {{"Authorization", "Bearer " + m_token}}; }

  // Keeps every text the server hands to the clipboard writer.
  void record_clipboard_writes() {
    // The writer can run on server threads, so every access to `m_written` goes through the mutex;
    // returning an empty string reports the write as done.
    set_clipboard_text_writer([this](const std::string& text) {
      std::lock_guard lock(m_written_mutex);
      m_written.push_back(text);
      return std::string();
    });
  }
  // Returns a copy taken under the lock, so callers can inspect it while the server keeps writing.
  std::vector<std::string> written() {
    std::lock_guard lock(m_written_mutex);
    return m_written;
  }
  // For example, `advance_clock(60)` makes every later read of the server's clock 60 seconds ahead
  // of the steady clock.
  void advance_clock(int seconds) { m_clock_offset->fetch_add(seconds); }

  int64_t count(const std::string& sql) {
    auto db = m_state->db->lock();
    auto stmt = db->prepare(sql);
    // Returns -1 when the query yields no row.
    return stmt.step() ? stmt.get_int64(0) : -1;
  }

  testing::TempHome m_home;
  std::shared_ptr<std::atomic<int>> m_clock_offset = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<core::AppState> m_state;
  core::Services m_services;
  std::unique_ptr<core::CommandTable> m_table;
  std::shared_ptr<RecordingSink> m_sink = std::make_shared<RecordingSink>();
  uint16_t m_port = 0;
  std::string m_token;
  std::string m_pin;
  std::mutex m_written_mutex;
  std::vector<std::string> m_written;
};

}  // namespace peloryx::sharing::test
