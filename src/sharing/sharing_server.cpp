#include "sharing/sharing_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <sstream>
#include <thread>

#include "clipboard/shelf_access.hpp"
#include "sharing/phone_pages.hpp"
#include "sharing/routes.hpp"
#include "sharing/secrets.hpp"
#include "util/text.hpp"

namespace peloryx::sharing {
namespace {

constexpr const char* kBusy = "Server sedang sibuk. Coba lagi sebentar.";
constexpr const char* kTooManyFailures = "Terlalu banyak percobaan gagal. Silakan tunggu 1 menit.";
constexpr const char* kWrongPin = "PIN sesi salah. Silakan periksa 6-digit PIN di desktop Anda.";
constexpr const char* kUnauthorized = "Akses tidak sah. Sesi tidak valid atau kadaluarsa.";
constexpr const char* kNotFound = "Endpoint tidak ditemukan";
constexpr const char* kHeadersTooLarge = "Header permintaan terlalu besar.";
constexpr const char* kBadRequest = "Permintaan tidak valid.";
constexpr const char* kUnsupportedCoding = "Transfer-Encoding tidak didukung.";
constexpr auto kWindow = std::chrono::seconds(60);
constexpr std::size_t kLoginBodyLimit = 4096;

Json error_body(const char* message) {
  Json body = Json::object();
  body["error"] = message;
  return body;
}

std::string trimmed(std::string_view text) {
  return std::string(util::trim_unicode_whitespace(text));
}

std::string peer_text(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) return text;
  } else if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) return text;
  }
  return "127.0.0.1";
}

// Answers busy on a connection the server will not serve, without reading.
void refuse_connection(int fd) {
  Response response = json_response(503, error_body(kBusy));
  response.version(11);
  response.keep_alive(false);
  response.prepare_payload();
  std::ostringstream out;
  out << response;
  const std::string text = out.str();
  [[maybe_unused]] const ssize_t n =
      ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Answers a request that cannot be served and ends the connection.
void refuse_request(SocketStream& stream, int fd, unsigned status, const char* message) {
  Response response = json_response(status, error_body(message));
  response.version(11);
  response.keep_alive(false);
  response.prepare_payload();
  error_code ec;
  http::write(stream, response, ec);
  if (!ec) drain_before_close(stream, fd);
}

// The answer to a request head that could not be read; 0 when the client
// went silent or away and nothing is answered.
unsigned head_error_status(const error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return 431;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == http::error::need_more) {
    return 0;
  }
  return &ec.category() == &http::make_error_code(http::error::bad_method).category() ? 400 : 0;
}

// Only "chunked" alone is a transfer coding this server reads.
bool unsupported_coding(const http::fields& fields) {
  int count = 0;
  bool chunked = true;
  for (const auto& field : fields) {
    if (field.name() != http::field::transfer_encoding) continue;
    ++count;
    const std::string_view value(field.value().data(), field.value().size());
    chunked = chunked && util::ascii_lower(util::trim_unicode_whitespace(value)) == "chunked";
  }
  return count > 1 || !chunked;
}

bool set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  // Zero would mean no limit at all.
  const auto ms = std::max<std::chrono::milliseconds::rep>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Waits for the first bytes of the next request in one blocking read (the
// socket's receive time limit bounds it; a stop of the server shuts the
// reading side). 0 when the client went silent or away, or the server stops.
std::size_t receive_next_request(SharingContext& context,
                                 SharingContext::OpenConnection& connection,
                                 boost::beast::flat_buffer& buffer) {
  constexpr std::size_t kFirstRead = 4096;
  static_assert(kFirstRead <= kStrangerBytes);
  const auto space = buffer.prepare(kFirstRead);
  connection.waiting.store(true);
  ssize_t n = -1;
  // Checked after the mark: a stop either sees this wait or is seen here.
  if (!context.server->stopped()) {
    do {
      n = ::recv(connection.fd, space.data(), space.size(), 0);
    } while (n < 0 && errno == EINTR && !context.server->stopped());
  }
  connection.waiting.store(false);
  if (n <= 0) return 0;
  buffer.commit(static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

void serve_connection(SharingContext& context, int fd, const std::string& peer) {
  clipboard::FileDescriptor owner(fd);
  const SharingOptions& options = context.options;
  SocketStream stream(fd, context.server->stop_fd(), options.io_timeout);
  boost::beast::flat_buffer buffer(kReadBufferLimit);
  SharingContext::OpenConnection connection;
  connection.fd = fd;
  context.add_open(connection);
  // Leaves the list before the descriptor closes.
  struct Registered {
    SharingContext& context;
    SharingContext::OpenConnection& connection;
    ~Registered() {
      give_back_connection_reader(context);
      context.remove_open(connection);
    }
  } registered{context, connection};
  // A new connection has a short time to begin; a kept-alive one waits
  // longer for its next request.
  bool waits_long = false;
  bool usable = set_receive_timeout(fd, options.first_byte_timeout);
  for (; usable;) {
    if (context.server->stopped()) break;
    RequestParser parser;
    parser.header_limit(kHeaderLimit);
    // Each route reads only as much body as it allows itself.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    stream.set_deadline(std::nullopt);
    // From its first byte the request is bounded in time and size until it
    // shows the session.
    uint64_t budget = kStrangerBytes;
    if (buffer.size() == 0) {
      const std::size_t n = receive_next_request(context, connection, buffer);
      if (n == 0) break;
      budget -= n;
    }
    stream.set_timeout(options.io_timeout);
    stream.set_deadline(std::chrono::steady_clock::now() + options.request_timeout);
    stream.set_read_budget(budget);
    // A stop ends the wait for the rest of the head.
    stream.watch_stop(true);
    http::read_header(stream, buffer, parser, ec);
    stream.watch_stop(false);
    if (ec) {
      if (const unsigned status = head_error_status(ec); status == 431) {
        refuse_request(stream, fd, status, kHeadersTooLarge);
      } else if (status != 0) {
        refuse_request(stream, fd, status, kBadRequest);
      }
      break;
    }
    // A stopped run drops what is still arriving.
    if (!context.state->running.load() || context.server->stopped()) break;
    if (unsupported_coding(parser.get())) {
      refuse_request(stream, fd, 501, kUnsupportedCoding);
      break;
    }

    HttpExchange exchange(stream, buffer, parser, peer);
    if (context.in_flight.fetch_add(1) >= kMaxHandlers) {
      context.in_flight.fetch_sub(1);
      Response busy = json_response(503, error_body(kBusy));
      exchange.send(busy);
    } else {
      try {
        handle_sharing_request(exchange, context);
      } catch (...) {
        // The phone went away or memory ran out: this connection ends.
      }
      context.in_flight.fetch_sub(1);
    }
    if (!exchange.answered() || !exchange.keep_alive()) {
      if (exchange.answered()) exchange.linger(fd);
      break;
    }
    if (!waits_long) {
      waits_long = true;
      usable = set_receive_timeout(fd, options.idle_timeout);
    }
  }
  context.release_connection(peer);
}

bool is_pin_login(std::string_view method, std::string_view path) {
  return method == "POST" && path == "/api/auth";
}

// Drops failures a minute old and answers whether the address (or, for a
// PIN login, everyone) has failed too often. The limiter is locked.
bool blocked_locked(AttemptLimiter& limiter, const std::string& address, bool pin_login,
                    Instant now) {
  std::erase_if(limiter.per_address,
                [&](const auto& entry) { return now - entry.second.last_failure >= kWindow; });
  if (pin_login) {
    if (now - limiter.global_last_failure >= kWindow) {
      limiter.global_count = 0;
      limiter.global_last_failure = now;
    } else if (limiter.global_count >= 20) {
      return true;
    }
  }
  const auto it = limiter.per_address.find(address);
  return it != limiter.per_address.end() && it->second.count >= 5;
}

// Admits a PIN login and counts it as a failure in the same step, so
// logins racing from one address can never outnumber the limit; a correct
// PIN takes its count back.
bool admit_pin_login(SharingContext& context, const std::string& address) {
  std::lock_guard lock(context.limiter_mutex);
  const Instant now = context.now();
  if (blocked_locked(context.limiter, address, true, now)) return false;
  record_failed_attempt(context.limiter, address, true, now);
  return true;
}

void answer(HttpExchange& exchange, Response response) {
  exchange.send(response);
}

void pin_login(HttpExchange& exchange, SharingContext& context) {
  const std::string body = exchange.read_body_up_to(kLoginBodyLimit);
  const Json payload = Json::parse(body, nullptr, false);
  bool ok = false;
  if (!payload.is_discarded() && payload.is_object()) {
    const auto pin = payload.find("pin");
    if (pin != payload.end() && pin->is_string()) {
      ok = constant_time_equals(trimmed(pin->get_ref<const std::string&>()), context.pin);
    }
  }
  if (ok) {
    {
      std::lock_guard lock(context.limiter_mutex);
      clear_failed_attempts(context.limiter, exchange.peer());
      // This login was counted as failed when it was admitted.
      if (context.limiter.global_count > 0) --context.limiter.global_count;
    }
    register_client(exchange.peer(), *context.state);
    Json success = Json::object();
    success["success"] = true;
    Response response = json_response(200, success);
    response.insert("Set-Cookie", session_cookie(context.session_token));
    answer(exchange, std::move(response));
    return;
  }
  // Counted as failed when it was admitted.
  answer(exchange, json_response(401, error_body(kWrongPin)));
}

}  // namespace

void run_sharing_server(std::shared_ptr<SharingContext> context) {
  const std::shared_ptr<HttpServer> server = context->server;
  for (;;) {
    pollfd fds[2] = {{server->listen_fd(), POLLIN, 0}, {server->stop_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    if ((fds[0].revents & POLLIN) == 0) continue;

    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd =
        ::accept4(server->listen_fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: give the open connections time to finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO) {
        continue;
      }
      break;
    }
    if (!context->state->running.load() || server->stopped()) {
      ::close(fd);
      break;
    }
    const std::string address = peer_text(peer);
    if (!context->admit_connection(address)) {
      refuse_connection(fd);
      ::close(fd);
      continue;
    }
    // Each answer leaves in one write (or a held-back header and its file):
    // nothing is worth waiting for the client's acknowledgement.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try {
      std::thread([context, fd, address] { serve_connection(*context, fd, address); }).detach();
    } catch (...) {
      // No thread for it: this connection is lost, the server goes on.
      context->release_connection(address);
      ::close(fd);
    }
  }
  server->close_listener();
  context->end_waiting_connections();
}

void SharingContext::add_open(OpenConnection& connection) {
  std::lock_guard lock(connections_mutex);
  open_connections.push_back(&connection);
}

void SharingContext::remove_open(OpenConnection& connection) {
  // Under the lock: a stop never shuts a descriptor this thread has closed
  // and the system has handed out again.
  std::lock_guard lock(connections_mutex);
  std::erase(open_connections, &connection);
}

void SharingContext::end_waiting_connections() {
  std::lock_guard lock(connections_mutex);
  for (OpenConnection* connection : open_connections) {
    if (connection->waiting.load()) ::shutdown(connection->fd, SHUT_RD);
  }
}

bool SharingContext::admit_connection(const std::string& address) {
  std::lock_guard lock(connections_mutex);
  uint32_t& mine = connections_per_address[address];
  if (connections >= kMaxConnections || mine >= kMaxConnectionsPerAddress) {
    if (mine == 0) connections_per_address.erase(address);
    return false;
  }
  ++mine;
  ++connections;
  return true;
}

void SharingContext::release_connection(const std::string& address) {
  std::lock_guard lock(connections_mutex);
  --connections;
  const auto it = connections_per_address.find(address);
  if (it != connections_per_address.end() && --it->second == 0) connections_per_address.erase(it);
}

void handle_sharing_request(HttpExchange& exchange, SharingContext& context) {
  const std::string address = exchange.peer();
  const std::string_view target = exchange.target();
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const std::optional<std::string> from_query = query_token(query);
  const std::string_view method = exchange.method();
  const bool login = is_pin_login(method, path);

  if (login) {
    if (!admit_pin_login(context, address)) {
      answer(exchange, json_response(429, error_body(kTooManyFailures)));
      return;
    }
    pin_login(exchange, context);
    return;
  }

  std::optional<std::string> from_header;
  std::optional<std::string> from_cookie;
  for (const auto& field : exchange.fields()) {
    const auto raw_name = field.name_string();
    const std::string name = util::ascii_lower(std::string_view(raw_name.data(), raw_name.size()));
    const std::string_view value(field.value().data(), field.value().size());
    if (!from_header && (name == "authorization" || name == "x-peloryx-token")) {
      from_header = header_token(value);
    } else if (!from_cookie && name == "cookie") {
      // A Cookie header without our cookie leaves the later ones to look at.
      from_cookie = cookie_token(value);
    }
  }
  const std::string& session = context.session_token;
  // Every credential is compared, so the time taken does not tell which one
  // came close.
  const bool query_ok = from_query && constant_time_equals(*from_query, session);
  const bool header_ok = from_header && constant_time_equals(*from_header, session);
  const bool cookie_ok = from_cookie && constant_time_equals(*from_cookie, session);
  const bool authenticated = query_ok || header_ok || cookie_ok;
  // The limit is checked and the outcome recorded in one step, so guesses
  // racing from one address cannot slip past the limit.
  bool blocked = false;
  {
    std::lock_guard lock(context.limiter_mutex);
    const Instant now = context.now();
    blocked = blocked_locked(context.limiter, address, false, now);
    if (!blocked && authenticated) {
      clear_failed_attempts(context.limiter, address);
    } else if (!blocked && (from_query || from_header)) {
      record_failed_attempt(context.limiter, address, false, now);
    }
  }
  if (blocked) {
    answer(exchange, json_response(429, error_body(kTooManyFailures)));
    return;
  }
  if (authenticated) exchange.lift_stranger_limits();

  if (path == "/" || path == "/index.html") {
    if (query_ok) {
      register_client(address, *context.state);
      Response response;
      response.result(http::status::see_other);
      response.set("Location", "/");
      response.insert("Set-Cookie", session_cookie(session));
      add_security_headers(response);
      answer(exchange, std::move(response));
    } else if (authenticated) {
      register_client(address, *context.state);
      answer(exchange, html_response(companion_page()));
    } else {
      answer(exchange, html_response(login_page()));
    }
    return;
  }
  if (!authenticated) {
    answer(exchange, json_response(401, error_body(kUnauthorized)));
    return;
  }
  constexpr std::string_view kDownload = "/api/download/";
  if (path == "/api/status") {
    Json status = Json::object();
    status["port"] = context.port;
    status["status"] = "ok";
    status["system"] = "Peloryx Desktop";
    answer(exchange, json_response(200, status));
  } else if (path == "/api/shelf" && method == "GET") {
    handle_sharing_shelf(exchange, context);
  } else if (path.starts_with(kDownload) && method == "GET") {
    handle_sharing_download(exchange, path, context);
  } else if (path == "/api/upload" && method == "POST") {
    handle_sharing_upload(exchange, context);
  } else if (path == "/api/clipboard" && method == "POST") {
    handle_sharing_clipboard(exchange, context);
  } else {
    answer(exchange, json_response(404, error_body(kNotFound)));
  }
}

Response json_response(unsigned status, const Json& value) {
  Response response;
  response.result(status);
  response.set(http::field::content_type, "application/json; charset=utf-8");
  add_security_headers(response);
  try {
    response.body() = dump_json(value);
  } catch (...) {
    response.body() = "{}";
  }
  return response;
}

Response html_response(std::string_view page) {
  Response response;
  response.result(http::status::ok);
  response.set(http::field::content_type, "text/html; charset=utf-8");
  add_security_headers(response);
  response.body() = std::string(page);
  return response;
}

void add_security_headers(http::fields& fields) {
  fields.insert("X-Content-Type-Options", "nosniff");
  fields.insert("X-Frame-Options", "DENY");
  fields.insert("Referrer-Policy", "no-referrer");
  fields.insert("Cache-Control", "no-store");
  fields.insert("Content-Security-Policy",
                "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
                "'unsafe-inline'; img-src 'self' data:; base-uri 'none'; form-action 'self'; "
                "frame-ancestors 'none'");
}

std::string session_cookie(const std::string& token) {
  return "peloryx_session=" + token + "; HttpOnly; SameSite=Strict; Path=/";
}

void register_client(const std::string& address, SharingState& state) {
  std::lock_guard lock(state.devices_mutex);
  state.device_addresses.insert(address);
  state.connected_devices = state.device_addresses.size();
}

void record_failed_attempt(AttemptLimiter& limiter, const std::string& address, bool globally,
                           Instant now) {
  const auto [it, added] = limiter.per_address.try_emplace(address, AttemptEntry{0, now});
  AttemptEntry& entry = it->second;
  entry.count = now - entry.last_failure < kWindow ? entry.count + 1 : 1;
  entry.last_failure = now;
  if (globally) {
    limiter.global_count =
        now - limiter.global_last_failure < kWindow ? limiter.global_count + 1 : 1;
    limiter.global_last_failure = now;
  }
}

void clear_failed_attempts(AttemptLimiter& limiter, const std::string& address) {
  limiter.per_address.erase(address);
}

std::string header_token(std::string_view value) {
  std::string_view text = util::trim_unicode_whitespace(value);
  if (text.starts_with("Bearer ") || text.starts_with("bearer ")) text.remove_prefix(7);
  return trimmed(text);
}

std::optional<std::string> cookie_token(std::string_view cookie_header) {
  std::size_t start = 0;
  while (start <= cookie_header.size()) {
    std::size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    const std::string_view piece =
        util::trim_unicode_whitespace(cookie_header.substr(start, end - start));
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos &&
        util::trim_unicode_whitespace(piece.substr(0, equals)) == "peloryx_session") {
      return trimmed(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> query_token(std::string_view query) {
  if (query.empty()) return std::nullopt;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && piece.substr(0, equals) == "token") {
      return std::string(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace peloryx::sharing
