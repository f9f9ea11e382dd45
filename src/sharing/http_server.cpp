#include "sharing/http_server.hpp"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <sstream>
#include <vector>

#include "util/text.hpp"

namespace peloryx::sharing {

std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& field : m_parser.get()) {
    const auto field_name = field.name_string();
    if (util::ascii_lower(std::string_view(field_name.data(), field_name.size())) ==
        util::ascii_lower(name)) {
      return std::string(field.value());
    }
  }
  return std::nullopt;
}

void HttpExchange::read_ahead(std::string_view body) {
  m_ahead = body;
}

std::size_t HttpExchange::read_body(char* out, std::size_t size, error_code& ec) {
  ec = {};
  if (m_ahead) {
    const std::size_t n = std::min(size, m_ahead->size());
    std::copy_n(m_ahead->data(), n, out);
    m_ahead->remove_prefix(n);
    return n;
  }
  if (m_parser.is_done() || size == 0) return 0;
  if (!m_continue_sent) {
    m_continue_sent = true;
    const auto expect = header("Expect");
    if (expect && util::ascii_lower(*expect) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!m_stream.write_all(kContinue.data(), kContinue.size())) {
        ec = boost::asio::error::broken_pipe;
        return 0;
      }
    }
  }
  // Large reads: an upload moves in few calls.
  if (m_buffer.capacity() < kBodyReadSize) m_buffer.reserve(kBodyReadSize);
  auto& body = m_parser.get().body();
  body.data = out;
  body.size = size;
  http::read(m_stream, m_buffer, m_parser, ec);
  if (ec == http::error::need_buffer) ec = {};
  return size - body.size;
}

std::string HttpExchange::read_body_up_to(std::size_t limit) {
  std::string body;
  char chunk[8192];
  while (body.size() < limit) {
    error_code ec;
    const std::size_t n = read_body(chunk, std::min(sizeof chunk, limit - body.size()), ec);
    body.append(chunk, n);
    if (ec || n == 0) break;
  }
  return body;
}

void HttpExchange::session_presented() {
  m_session = true;
  m_stream.set_read_budget(std::nullopt);
  m_stream.set_deadline(std::nullopt);
}

bool HttpExchange::decide_keep_alive() const {
  return m_parser.get().keep_alive() && m_parser.is_done();
}

void HttpExchange::send(Response& response) {
  m_answered = true;
  m_keep_alive = decide_keep_alive();
  response.version(11);
  response.keep_alive(m_keep_alive);
  response.prepare_payload();
  if (!m_session || m_ahead) {
    std::ostringstream out;
    out << response;
    m_kept_back = std::move(out).str();
    return;
  }
  error_code ec;
  http::write(m_stream, response, ec);
  if (ec) m_keep_alive = false;
}

void HttpExchange::flush() {
  if (m_kept_back.empty()) return;
  if (!m_stream.write_all(m_kept_back.data(), m_kept_back.size())) m_keep_alive = false;
  m_kept_back.clear();
}

void HttpExchange::send_file(http::response<http::empty_body>& header, int fd, uint64_t size) {
  m_answered = true;
  m_keep_alive = decide_keep_alive();
  header.version(11);
  header.keep_alive(m_keep_alive);
  header.content_length(size);
  http::response_serializer<http::empty_body> serializer(header);
  error_code ec;
  // A small file is read whole and leaves with its header in one write.
  if (size <= kSmallFile) {
    std::vector<char> body(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < body.size()) {
      const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    std::vector<iovec> parts;
    serializer.split(true);
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (auto it = boost::asio::buffer_sequence_begin(buffers);
           it != boost::asio::buffer_sequence_end(buffers); ++it) {
        boost::asio::const_buffer b = *it;
        parts.push_back({const_cast<void*>(b.data()), b.size()});
      }
    });
    if (!body.empty()) parts.push_back({body.data(), body.size()});
    // A file that shrank or failed leaves the length unmet: the connection
    // has to end after what could be sent.
    if (ec || !m_stream.write_all_parts(parts) || got < body.size()) m_keep_alive = false;
    return;
  }
  // Corked, the header and the file leave in full segments only; the
  // uncork sends the tail at once.
  m_stream.set_cork(true);
  http::write_header(m_stream, serializer, ec);
  // A file that shrank or failed mid-way leaves the length unmet: the
  // connection has to end.
  if (ec || !m_stream.send_file(fd, size)) m_keep_alive = false;
  m_stream.set_cork(false);
}

void HttpExchange::linger(int fd) {
  if (m_parser.is_done()) return;
  if (!m_session) {
    drain_before_close(m_stream, fd);
    return;
  }
  Linger linger = kSessionLinger;
  // What is left of a declared body, and what the buffer already holds.
  if (const auto declared = content_length()) {
    linger.most = std::min(linger.most, *declared + kReadBufferLimit);
  }
  drain_before_close(m_stream, fd, linger);
}

}  // namespace peloryx::sharing
