// The shared HTTPS client on WinHTTP, against servers of this test on
// loopback: plain HTTP is refused before any connection, a peer that
// answers nothing is given up after the time limit, and a peer that does
// not speak TLS fails the request instead of being read as plain text.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "core/http_client.hpp"
#include "windows/http_client_winhttp.hpp"

namespace peloryx::core {
namespace {

// A loopback listener whose accepted connections get `reply` (if any) and
// are then held open until the end of the test.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::string reply) : m_reply(std::move(reply)) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(m_listener, 4), 0);
    int length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] {
      for (;;) {
        const SOCKET peer = ::accept(m_listener, nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        ++m_accepted;
        if (!m_reply.empty()) ::send(peer, m_reply.data(), static_cast<int>(m_reply.size()), 0);
        m_held.push_back(peer);
      }
    });
  }
  ~LoopbackPeer() {
    closesocket(m_listener);
    m_thread.join();
    for (SOCKET s : m_held) closesocket(s);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/api"; }
  int accepted() const { return m_accepted; }

 private:
  std::string m_reply;
  SOCKET m_listener = INVALID_SOCKET;
  unsigned short m_port = 0;
  std::atomic<int> m_accepted{0};
  std::vector<SOCKET> m_held;
  std::thread m_thread;
};

HttpClient client(long timeout_ms) {
  return HttpClient(HttpOptions{timeout_ms, 1024, {}, peloryx_user_agent()});
}

TEST(WindowsHttpClient, RefusesPlainHttpBeforeConnecting) {
  LoopbackPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const std::string plain =
      "http://127.0.0.1" + peer.url().substr(std::string("https://127.0.0.1").size());
  try {
    client(2000).get(plain, {{"q", "a b"}});
    FAIL() << "plain HTTP was fetched";
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()).find("Hanya HTTPS"), std::string::npos) << e.what();
  }
  EXPECT_EQ(peer.accepted(), 0);
}

TEST(WindowsHttpClient, FailsOnPeersThatDoNotAnswerOrSpeakTls) {
  struct Case {
    const char* what;
    std::string reply;
  };
  for (const Case& c :
       {Case{"silent", ""}, Case{"plain text", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}}) {
    LoopbackPeer peer(c.reply);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(client(700).get(peer.url()), HttpError) << c.what;
    // Given up by the limit, not by wine's default of half a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
    EXPECT_EQ(peer.accepted(), 1) << c.what;
  }
}

// A caller that waited for its turn keeps its own limit: the request gets
// only what is left of it, and none when nothing is; and a system with no
// thread to give fails the request with its own text, nothing escapes.
TEST(WindowsHttpClient, KeepsItsCallersTimeAndAnswersWithoutAThread) {
  using namespace std::chrono_literals;
  {
    LoopbackPeer peer("");
    const auto started = std::chrono::steady_clock::now();
    try {
      client(60000).get(peer.url(), {}, started + 700ms);
      FAIL() << "a silent peer answered";
    } catch (const HttpError& e) {
      EXPECT_STREQ(e.what(), "waktu permintaan habis");
    }
    // The client's own limit is a minute: the caller's time ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
  {
    LoopbackPeer peer("");
    EXPECT_THROW(client(60000).get(peer.url(), {}, std::chrono::steady_clock::now() - 1ms),
                 HttpError);
    EXPECT_EQ(peer.accepted(), 0) << "a request past its caller's time";
  }
  {
    LoopbackPeer peer("");
    windows::set_request_thread_starter([](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    try {
      client(2000).get(peer.url());
      ADD_FAILURE() << "answered without a thread";
    } catch (const HttpError& e) {
      EXPECT_STREQ(e.what(), "tidak ada utas pekerja untuk permintaan ini");
    }
    windows::set_request_thread_starter(nullptr);
    EXPECT_EQ(peer.accepted(), 0);
  }
}

}  // namespace
}  // namespace peloryx::core
