#pragma once
// An open connection of the phone server, as the connection loop keeps it
// (connection_loop.cpp), and the handling of one request whose head has
// come whole (request_serving.cpp). Both programs share these: the loop
// runs on Boost.Asio (epoll on Linux, completion ports on Windows).
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sharing/admission.hpp"
#include "sharing/http_server.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

struct SharingContext;

struct Connection {
  // What the connection is doing; only the loop's thread changes it, but
  // for kServing, whose worker owns the connection until it hands it back.
  enum class Stage : uint8_t {
    kHead,       // waiting for (the rest of) a request head
    kBody,       // a stranger's login: its body is read before it is handled
    kServing,    // a worker answers a request that presented the session
    kWriting,    // an answer put together in advance leaves
    kLingering,  // after an answer, what the client still sends is dropped
    kClosed,
  };

  Connection(boost::asio::ip::tcp::socket socket_, std::string peer_, Room::Id id_)
      : socket(std::move(socket_)), timer(socket.get_executor()), peer(std::move(peer_)), id(id_) {}

  int fd() { return static_cast<int>(socket.native_handle()); }

  boost::asio::ip::tcp::socket socket;
  // Ends the current stage at its deadline.
  boost::asio::steady_timer timer;
  const std::string peer;
  const Room::Id id;
  Stage stage = Stage::kHead;
  // Readied for answering (non-blocking, no delay), at its first whole head.
  bool ready = false;

  // Bytes read past the last request (a pipelined next one) stay here.
  boost::beast::flat_buffer buffer{kReadBufferLimit};
  // The request under way; made at its first byte.
  std::optional<RequestParser> parser;
  // Bytes the request may still read before it shows the session.
  uint64_t budget = 0;
  // From its first byte, the request has until then to come whole (head,
  // and a login's body) unless it presents the session.
  std::optional<std::chrono::steady_clock::time_point> request_deadline;
  // The last request presented the live session: the connection is the
  // phone's until a request comes without it.
  bool session = false;

  // A stranger's login body, read before it is handled; its space is
  // taken only for a login.
  std::vector<char> body_space;
  std::size_t body_read = 0;

  // An answer put together in advance, and what follows it.
  std::string answer;
  bool keep_alive = false;
  bool linger_after = false;

  // Lingering: until when at most, and how much was dropped.
  std::chrono::steady_clock::time_point linger_until{};
  uint64_t lingered = 0;
};

// What became of a request once it was handled.
struct Handled {
  // Answered in full, and the connection may take the next request.
  bool keep_alive = false;
  // Its answer was put together in advance and still has to leave
  // (Connection::answer); false when it has left already.
  bool answer_waits = false;
  // The request's body was not read to its end: once the answer has left,
  // what the client still sends is read and dropped for a moment.
  bool linger = false;
  // The request presented the live session.
  bool session = false;
};

// Handles a request whose head has come whole: with `worker`, on a worker's
// thread, reading the body and writing the answer on `stream` (a request
// that presented the session); without, on the loop's thread, where nothing
// may wait: the body read in advance is all it gets, and the answer is only
// put together (Connection::answer), for the loop to send.
Handled handle_request(SharingContext& context, Connection& connection, SocketStream& stream,
                       bool worker);

}  // namespace peloryx::sharing
