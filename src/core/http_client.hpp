#pragma once
// The HTTPS client shared by the web-service lookups (geolocation, lyrics).
// HTTPS only, certificates always checked against the system store (or an
// injected authority file), at most 10 redirects, a whole-request time limit
// and a cap on the answer's size.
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

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options);
  // GET `url` with `query` appended; throws HttpError with curl's message.
  HttpResponse get(const std::string& url,
                   const std::vector<std::pair<std::string, std::string>>& query = {}) const;
  const HttpOptions& options() const { return m_options; }

 private:
  HttpOptions m_options;
};

// The process-wide client: the program's user agent, 4 s per request.
const HttpClient& get_http_client();

}  // namespace peloryx::core
