/*
 * Shared helpers for both request paths: building the query string, the named failures, the body
 * cap, turning a deadline into a time limit, and the process-wide client.
 */
#include "core/http_client.hpp"

#include <algorithm>

namespace peloryx::core {

const std::string& peloryx_user_agent() {
  static const std::string agent =
      "Peloryx-Desktop/" PELORYX_VERSION " (https://codeberg.org/peloryx/peloryx-desktop-widget)";
  return agent;
}

std::string url_encode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // Each byte outside the unreserved set becomes two hex digits; a space (0x20) gives c >> 4 =
      // 2 and c & 15 = 0, so "%20". Multi-byte UTF-8 is encoded one byte at a time.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_with_query(const std::string& url, const HttpQuery& query) {
  std::string full = url;
  // A URL that already has a query is continued with '&'; "a?x=1" plus {"q", "b c"} gives
  // "a?x=1&q=b%20c".
  char sep = full.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [key, value] : query) {
    full += sep;
    full += url_encode(key) + "=" + url_encode(value);
    sep = '&';
  }
  return full;
}

HttpError timeout_error() {
  return HttpError("waktu permintaan habis");
}

HttpError too_large_error() {
  return HttpError("jawaban server terlalu besar");
}

HttpError no_thread_error() {
  return HttpError("tidak ada utas pekerja untuk permintaan ini");
}

bool BodySink::append(const char* data, size_t size) {
  // The check comes before the append, so the body never exceeds the limit, and a chunk that would
  // pass it is refused whole.
  if (m_body.size() + size > m_limit) {
    m_overflow = true;
    return false;
  }
  m_body.append(data, size);
  return true;
}

HttpClient::HttpClient(HttpOptions options, std::string program)
    : m_options(std::move(options)), m_program(std::move(program)) {}

long HttpClient::limit_ms(Due due) const {
  // Due::max() means no deadline. Otherwise the time left is clamped into [0, timeout]: with 4000
  // ms and 1500 ms left this gives 1500, and a deadline already past gives 0.
  if (due == Due::max()) return m_options.timeout_ms;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  return static_cast<long>(
      std::clamp<long long>(left.count(), 0, static_cast<long long>(m_options.timeout_ms)));
}

const HttpClient& get_http_client() {
  // The client is allocated once and never destroyed, so it stays usable during static
  // destruction.
  static const HttpClient* client =
      new HttpClient(HttpOptions{kRequestTimeoutMs, 4 * 1024 * 1024, {}, peloryx_user_agent()});
  return *client;
}

}  // namespace peloryx::core
