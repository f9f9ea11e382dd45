// The HTTPS client on libcurl.
//
// libcurl is opened on the first request rather than linked: with it come
// OpenSSL, GnuTLS, libssh2, LDAP and their kin, about 6 MB of pages that a
// widget at rest, which may never fetch lyrics or a location, would hold
// for nothing. The headers still come from the development package, so the
// calls are checked against the version built against.
#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "core/http_client.hpp"

namespace peloryx::core {
namespace {

// libcurl's ABI has kept this name since 7.16.
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
};

template <typename F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

// The library, opened and set up once; null when it cannot be loaded.
const Curl* curl_library() {
  static std::once_flag once;
  static Curl curl;
  static bool loaded = false;
  std::call_once(once, [] {
    // Kept open for the rest of the process: OpenSSL cannot be unloaded.
    void* library = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    loaded = resolve(library, "curl_global_init", curl.global_init) &&
             resolve(library, "curl_easy_init", curl.easy_init) &&
             resolve(library, "curl_easy_setopt", curl.easy_setopt) &&
             resolve(library, "curl_easy_perform", curl.easy_perform) &&
             resolve(library, "curl_easy_getinfo", curl.easy_getinfo) &&
             resolve(library, "curl_easy_cleanup", curl.easy_cleanup) &&
             resolve(library, "curl_easy_strerror", curl.easy_strerror) &&
             curl.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return loaded ? &curl : nullptr;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  // Taking less than all makes curl stop with a write error.
  return static_cast<BodySink*>(user)->append(data, n) ? n : 0;
}

}  // namespace

HttpClient::HttpClient(HttpOptions options) : m_options(std::move(options)) {}

HttpResponse HttpClient::get(const std::string& url, const HttpQuery& query) const {
  const std::string full = url_with_query(url, query);

  const Curl* api = curl_library();
  if (!api) throw HttpError("curl tidak dapat dimuat");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(api->easy_init(), api->easy_cleanup);
  if (!curl) throw HttpError("curl tidak dapat dimulai");
  HttpResponse response;
  BodySink sink(response.body, m_options.max_body_bytes);
  char error[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  const auto set = api->easy_setopt;
  set(h, CURLOPT_URL, full.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(h, CURLOPT_FOLLOWLOCATION, 1L);
  set(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_TIMEOUT_MS, m_options.timeout_ms);
  set(h, CURLOPT_CONNECTTIMEOUT_MS, m_options.timeout_ms);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_options.ca_file.empty()) set(h, CURLOPT_CAINFO, m_options.ca_file.c_str());
  if (!m_options.user_agent.empty()) set(h, CURLOPT_USERAGENT, m_options.user_agent.c_str());
  set(h, CURLOPT_ACCEPT_ENCODING, "");
  set(h, CURLOPT_WRITEFUNCTION, on_data);
  set(h, CURLOPT_WRITEDATA, &sink);
  set(h, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = api->easy_perform(h);
  if (sink.overflowed()) throw too_large_error();
  if (rc != CURLE_OK) throw HttpError(error[0] ? error : api->easy_strerror(rc));
  api->easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace peloryx::core
