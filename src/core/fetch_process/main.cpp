// peloryx-fetch: one HTTPS GET, for the program's web-service lookups.
//
// The program runs each lookup in this short-lived process so that libcurl
// and what comes with it (OpenSSL, GnuTLS, libssh2, Kerberos, LDAP: about
// 5 MB of pages no library can hand back) never load into the widget, which
// stays up for days after a lookup or two.
//
//   peloryx-fetch URL TIMEOUT_MS MAX_BODY_BYTES CA_FILE USER_AGENT
//
// CA_FILE and USER_AGENT may be empty (the system store; curl's own agent).
// Prints the status code on a line of its own, then the body, and exits 0;
// on failure prints the reason on standard error and exits 1.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/http_client.hpp"

namespace {

using peloryx::core::BodySink;

size_t on_data(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // Taking less than all makes curl stop with a write error.
  return static_cast<BodySink*>(user)->append(data, n) ? n : 0;
}

int fail(const std::string& message) {
  std::fputs(message.c_str(), stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return fail("peloryx-fetch URL TIMEOUT_MS MAX_BODY_BYTES CA_FILE USER_AGENT");
  const std::string url = argv[1];
  const long timeout_ms = std::strtol(argv[2], nullptr, 10);
  const size_t max_body = std::strtoull(argv[3], nullptr, 10);
  const std::string ca_file = argv[4];
  const std::string user_agent = argv[5];

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("curl tidak dapat dimulai");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("curl tidak dapat dimulai");
  std::string body;
  BodySink sink(body, max_body);
  char error[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, peloryx::core::kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
  if (!user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(h);
  if (sink.overflowed()) return fail(peloryx::core::too_large_error().what());
  if (rc == CURLE_OPERATION_TIMEDOUT) return fail(peloryx::core::timeout_error().what());
  if (rc != CURLE_OK) return fail(error[0] ? error : curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  std::printf("%ld\n", status);
  std::fwrite(body.data(), 1, body.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
