#pragma once
// The HTTPS client shared by the web-service lookups (geolocation, lyrics).
// HTTPS only, certificates always checked against the system store (or an
// injected authority file), at most 10 redirects, a whole-request time limit
// and a cap on the answer's size.
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace peloryx::core {

struct HttpOptions {
  long timeout_ms = 4000;
  size_t max_body_bytes = 4 * 1024 * 1024;
  std::string ca_file;  // empty: the system store
  std::string user_agent;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& message) : std::runtime_error(message) {}
};

// "Peloryx-Desktop/0.1.0 (<repository address>)".
const std::string& peloryx_user_agent();

// Percent-encodes a query value (RFC 3986 unreserved characters stay).
std::string url_encode(const std::string& value);

// The rules both clients (curl, WinHTTP) apply.
// Redirects followed at the most, each to HTTPS only.
inline constexpr long kMaxRedirects = 10;
using HttpQuery = std::vector<std::pair<std::string, std::string>>;
// `url` with `query` appended, each key and value percent-encoded.
std::string url_with_query(const std::string& url, const HttpQuery& query);
// The failures both clients name the same way.
HttpError timeout_error();
HttpError too_large_error();
// No thread could be started for a request (or for its lookup).
HttpError no_thread_error();

// Collects an answer's body up to the cap.
class BodySink {
 public:
  BodySink(std::string& body, size_t limit) : m_body(body), m_limit(limit) {}
  // False, with nothing taken, once the bytes would pass the cap.
  bool append(const char* data, size_t size);
  bool overflowed() const { return m_overflow; }

 private:
  std::string& m_body;
  size_t m_limit;
  bool m_overflow = false;
};

class HttpClient {
 public:
  // `program` (Linux): the fetch program to run; empty for the one installed
  // beside this program. Tests name a fake one.
  explicit HttpClient(HttpOptions options, std::string program = {});
  using Due = std::chrono::steady_clock::time_point;
  // GET `url` with `query` appended; throws HttpError with curl's message.
  // The request gets the client's time limit, cut to what is left until
  // `due`: a caller that waited for its turn keeps its own limit.
  HttpResponse get(const std::string& url, const HttpQuery& query = {}, Due due = Due::max()) const;
  const HttpOptions& options() const { return m_options; }
  // The client's limit cut to what is left until `due`, in whole
  // milliseconds; 0 when nothing is left.
  long limit_ms(Due due) const;

 private:
  HttpOptions m_options;
  std::string m_program;
};

// The process-wide client: the program's user agent, 4 s per request.
inline constexpr long kRequestTimeoutMs = 4000;
const HttpClient& get_http_client();

}  // namespace peloryx::core
