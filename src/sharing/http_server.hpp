#pragma once
// The HTTP/1.1 side of one sharing run: the listening socket and the
// socket stream that requests are read from and answered on. Requests are
// parsed by Beast with strict limits; bodies are read on demand so uploads
// stream to disk.
#ifdef _WIN32
#include <cstddef>
// The gather list of one send, in the POSIX layout (Winsock's WSABUF
// orders its fields the other way).
struct iovec {
  void* iov_base;
  std::size_t iov_len;
};
#else
#include <sys/types.h>
#include <sys/uio.h>
#endif

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peloryx::sharing {

namespace http = boost::beast::http;
using boost::beast::error_code;

// A connected socket as a Beast synchronous stream, with a time limit on
// every wait. While `watch_stop` is on, a stop of the server ends a wait.
class SocketStream {
 public:
  SocketStream(int fd, int stop_fd, std::chrono::milliseconds timeout)
      : m_fd(fd), m_stop_fd(stop_fd), m_timeout(timeout) {}

  void set_timeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
  // Every read until the next call also ends at this instant, even while
  // bytes keep coming (a request trickled in cannot hold the connection).
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
    m_deadline = deadline;
  }
  // At most this many more bytes are read until the next call; a read past
  // them fails with buffer_overflow.
  void set_read_budget(std::optional<uint64_t> bytes) { m_budget = bytes; }
  void watch_stop(bool on) { m_watch_stop = on; }
  // Only full segments leave while corked; uncorking sends the rest.
  void set_cork(bool on);

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() > 0) return read_into(b.data(), b.size(), ec);
    }
    ec = {};
    return 0;
  }
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  // Gathers the whole sequence into one send, so a response's header and
  // body leave in one call.
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    iovec parts[kMaxParts];
    std::size_t count = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && count < kMaxParts; ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      parts[count].iov_base = const_cast<void*>(b.data());
      parts[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) {
      ec = {};
      return 0;
    }
    return write_parts(parts, count, ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Writes every byte or fails. `more` holds the bytes back for what
  // follows, so a header and its body leave together.
  bool write_all(const void* data, std::size_t size, bool more = false);
  // Writes every byte of the parts, gathered; false on failure.
  bool write_all_parts(std::vector<iovec>& parts);
  // Sends `size` bytes of a file from its current offset.
  bool send_file(int fd, uint64_t size);

 private:
  enum class Await { kRead, kWrite };

  std::size_t read_into(void* data, std::size_t size, error_code& ec);
  std::size_t write_parts(iovec* parts, std::size_t count, error_code& ec, bool more = false);
  bool wait(Await await, error_code& ec);
  bool wait_writable(error_code& ec);
  // 1 when ready, 0 when the limit (or the deadline) passed, -1 on failure
  // or a stop (ec set).
  int poll_for(Await await, std::chrono::milliseconds limit, error_code& ec);
  // The limit of one poll, cut short by the deadline.
  std::chrono::milliseconds poll_limit(std::chrono::milliseconds limit) const;

  static constexpr std::size_t kMaxParts = 64;

  int m_fd;
  int m_stop_fd;
  std::chrono::milliseconds m_timeout;
  bool m_watch_stop = false;
  std::optional<std::chrono::steady_clock::time_point> m_deadline;
  std::optional<uint64_t> m_budget;
};

// Connections the system completes before the server takes them (it holds
// fewer where its own limit is lower). Each waits here, in turn, until the
// server takes it, so the queue's length bounds that wait: where taking
// connections is slowest (about 1,300 a second, the Windows program under
// wine on one core) 512 is under half a second, where 4,096 let a flood
// keep the phone's connect waiting over 3 s behind its own. Once the queue
// is full the system drops handshakes, and a connect then comes on its
// retransmission.
inline constexpr int kListenBacklog = 512;

// The listening socket of one run and the signal that stops it.
class HttpServer {
 public:
  // Binds "0.0.0.0:port" with SO_REUSEADDR (never SO_REUSEPORT, so a taken
  // port stays taken) and listens with a backlog of kListenBacklog. Nothing
  // on failure.
  static std::shared_ptr<HttpServer> bind(uint16_t port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return m_port; }
  // Hands the listening socket to the run that accepts on it, which closes
  // it as it ends; -1 once handed.
  int take_listener() { return m_listen_fd.exchange(-1); }
  // The listening socket until it is handed on; -1 after.
  int listen_fd() const { return m_listen_fd.load(); }
  // Readable once the server is stopped; stays readable.
  int stop_fd() const { return m_stop_fd; }
  bool stopped() const { return m_stopped.load(); }
  // Ends the accept loop at once and lets connections close.
  void unblock();
  // Told once when the server is stopped (at once when it already is), on
  // the thread that stops it.
  void on_stop(std::function<void()> told);
  // Frees the port, unless the listening socket was handed on.
  void close_listener();

 private:
  HttpServer(int listen_fd, int stop_fd, uint16_t port)
      : m_listen_fd(listen_fd), m_stop_fd(stop_fd), m_port(port) {}
  std::atomic<int> m_listen_fd;
  int m_stop_fd;
  uint16_t m_port;
  std::atomic<bool> m_stopped{false};
  std::mutex m_stop_mutex;
  std::function<void()> m_on_stop;
};

// How long and how much a connection that is about to close still reads
// and drops of what its client sends.
struct Linger {
  // In all, from the answer on.
  std::chrono::milliseconds total;
  // Once the client has sent nothing for this long, it has stopped.
  std::chrono::milliseconds quiet;
  uint64_t most;
};
// A request that never showed the session holds its connection only a
// moment.
inline constexpr Linger kStrangerLinger{std::chrono::seconds(2), std::chrono::seconds(2),
                                        64ULL * 1024 * 1024};
// The phone's refused upload: a client that sends its whole body before it
// reads reaches the answer only once it has sent the rest.
inline constexpr Linger kSessionLinger{std::chrono::seconds(120), std::chrono::seconds(5),
                                       1024ULL * 1024 * 1024};

// Shuts the sending side and reads and drops what the client still sends,
// within `linger`, so it sees the answer it got instead of a reset
// connection.
void drain_before_close(SocketStream& stream, int fd, const Linger& linger = kStrangerLinger);

using RequestParser = http::request_parser<http::buffer_body>;

// A connection's read buffer never grows past this, whatever a client
// sends: a chunk extension or trailer longer than it ends the request.
inline constexpr std::size_t kReadBufferLimit = 96 * 1024;
// Files up to this size are read whole and sent with their header.
inline constexpr uint64_t kSmallFile = 64 * 1024;
// Bodies are read from the socket this much at a time.
inline constexpr std::size_t kBodyReadSize = 64 * 1024;
using Response = http::response<http::string_body>;

// One request as the routes see it, and the way to answer it.
class HttpExchange {
 public:
  HttpExchange(SocketStream& stream, boost::beast::flat_buffer& buffer, RequestParser& parser,
               std::string peer)
      : m_stream(stream), m_buffer(buffer), m_parser(parser), m_peer(std::move(peer)) {}

  std::string_view method() const { return to_view(m_parser.get().method_string()); }
  std::string_view target() const { return to_view(m_parser.get().target()); }
  const http::fields& fields() const { return m_parser.get(); }
  // Value of the first header with this name (names compared without case).
  std::optional<std::string> header(std::string_view name) const;
  const std::string& peer() const { return m_peer; }
  std::optional<uint64_t> content_length() const {
    const auto length = m_parser.content_length();
    return length ? std::optional<uint64_t>(*length) : std::nullopt;
  }

  // Handled where nothing may wait: the body is only what was read in
  // advance (`body`), and every answer is put together for the caller to
  // send (take_answer), never written here.
  void read_ahead(std::string_view body);
  // The answer put together and not yet sent.
  std::string take_answer() { return std::move(m_kept_back); }

  // Reads up to `size` body bytes; 0 at the end of the body. Answers
  // "100 Continue" first when the client waits for it.
  std::size_t read_body(char* out, std::size_t size, error_code& ec);
  // Reads at most `limit` body bytes; a read error ends it quietly.
  std::string read_body_up_to(std::size_t limit);
  // The request presented the session (or logged in): its body may be read
  // past the limits a stranger's request gets (byte budget and
  // whole-request deadline), and its connection now belongs to a device
  // that holds the session.
  void session_presented();
  bool holds_session() const { return m_session; }
  bool body_complete() const { return m_parser.is_done(); }

  // Answers; the connection stays open only when the request asked for it
  // and its body was read to the end. An answer to a request without the
  // session is only put together here and leaves with `flush`, once the
  // request no longer takes one of the places of requests being handled: a
  // peer that reads nothing then holds up its own connection, never one of
  // those places.
  void send(Response& response);
  // Sends the answer `send` kept back, if any.
  void flush();
  // Answers a header whose Content-Length is `size`, then the body from fd.
  // Only for a request that presented the session, never one read ahead.
  void send_file(http::response<http::empty_body>& header, int fd, uint64_t size);
  bool keep_alive() const { return m_keep_alive; }
  bool answered() const { return m_answered; }
  // Closes after an answer that left part of the body unread: the rest is
  // read and dropped first (a stranger's for a moment, the session's up to
  // the end of what it declared, within kSessionLinger), so the client sees
  // the answer instead of a reset connection.
  void linger(int fd);

 private:
  static std::string_view to_view(boost::beast::string_view s) { return {s.data(), s.size()}; }
  bool decide_keep_alive() const;

  SocketStream& m_stream;
  boost::beast::flat_buffer& m_buffer;
  RequestParser& m_parser;
  std::string m_peer;
  bool m_continue_sent = false;
  bool m_keep_alive = false;
  bool m_answered = false;
  bool m_session = false;
  std::string m_kept_back;
  std::optional<std::string_view> m_ahead;
};

}  // namespace peloryx::sharing
