#pragma once
// A local HTTPS server with a certificate authority of its own, for testing
// web-service clients with real TLS and real certificate checks.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace peloryx::testing {

class HttpsStub {
 public:
  HttpsStub();  // makes the authority and certificate, starts the server
  ~HttpsStub();
  HttpsStub(const HttpsStub&) = delete;
  HttpsStub& operator=(const HttpsStub&) = delete;

  // Answers GET `path` (with its query, or the bare path for any query).
  void route(const std::string& path, int status, const std::string& body, double delay_seconds = 0,
             const std::string& content_type = "application/json");
  // A redirect to `location`.
  void redirect(const std::string& path, const std::string& location);

  std::string url(const std::string& path = "") const;  // https://127.0.0.1:<port><path>
  const std::string& ca_file() const { return m_ca_file; }
  // Every request so far: {"path": ..., "headers": {...}}.
  std::vector<Json> requests() const;

 private:
  void write_routes();

  std::string m_dir;
  std::string m_ca_file;
  int m_port = 0;
  int m_pid = -1;
  Json m_routes = Json::object();
};

}  // namespace peloryx::testing
