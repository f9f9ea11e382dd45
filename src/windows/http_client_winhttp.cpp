// The shared HTTPS client on WinHTTP, the system's own: HTTPS only (a
// redirect to plain HTTP is refused), certificates checked against the
// system store, at most 10 redirects, the time limit on every step and on
// the whole request, and the cap on the answer's size.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/http_client.hpp"
#include "windows/http_client_winhttp.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::core {
namespace {

// Guards g_starter, which set_request_thread_starter may replace while requests start threads.
std::mutex g_starter_mutex;
util::ThreadPool::ThreadStarter g_starter;

util::ThreadPool::ThreadStarter request_thread_starter() {
  std::lock_guard lock(g_starter_mutex);
  // A copy is answered so the starter runs outside the lock. With none registered, a plain
  // std::thread is started.
  if (g_starter) return g_starter;
  return [](std::function<void()> body) { return std::thread(std::move(body)); };
}

struct HandleCloser {
  void operator()(void* handle) const {
    if (handle) WinHttpCloseHandle(handle);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Must be called right after the failing WinHTTP call, before anything resets the last error. A
// timeout becomes timeout_error. Any other code takes its text from winhttp.dll's message table or
// the system's, with trailing newlines and spaces trimmed. Without any text, the step name and the
// code are used.
[[noreturn]] void fail(const char* step) {
  const DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT) throw timeout_error();
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* text = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                         FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) {
    message = windows::to_utf8_lossy(
        windows::fill_message_inserts(std::wstring_view(text, length), std::wstring_view()));
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
      message.pop_back();
  }
  if (text) LocalFree(text);
  if (message.empty())
    message = std::string(step) + " gagal (WinHTTP " + std::to_string(code) + ")";
  throw HttpError(message);
}

HttpResponse fetch(const std::string& full, const HttpOptions& options,
                   std::chrono::steady_clock::time_point deadline) {
  const std::wstring wide_url = windows::to_wide(full);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer makes WinHttpCrackUrl answer pointers into wide_url instead
  // of copies. wide_url must therefore outlive the copies into host and path below.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) throw HttpError("URL tidak valid: " + full);
  if (parts.nScheme != INTERNET_SCHEME_HTTPS)
    throw HttpError("Hanya HTTPS yang diizinkan: " + full);
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query part is joined to the path, because WinHttpOpenRequest takes both as one object
  // name.
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const std::wstring agent = windows::to_wide(options.user_agent);
  Handle session(WinHttpOpen(agent.empty() ? nullptr : agent.c_str(),
                             WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) fail("WinHttpOpen");
  // The same limit applies separately to resolving, connecting, sending and receiving, so the
  // steps together can exceed it. The read loop below also checks the overall deadline.
  const int limit = static_cast<int>(options.timeout_ms);
  WinHttpSetTimeouts(session.get(), limit, limit, limit, limit);
  // Redirects: never from HTTPS to HTTP, at most kMaxRedirects.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD redirects = kMaxRedirects;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);

  Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) fail("WinHttpConnect");
  Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
  if (!request) fail("WinHttpOpenRequest");
  // Compressed answers are taken where the system can unpack them.
  DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DECOMPRESSION, &decompression,
                   sizeof decompression);

  if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                          0, 0, 0)) {
    fail("WinHttpSendRequest");
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) fail("WinHttpReceiveResponse");

  HttpResponse response;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    fail("WinHttpQueryHeaders");
  }
  response.status = static_cast<long>(status);
  BodySink sink(response.body, options.max_body_bytes);
  char buffer[16 * 1024];
  for (;;) {
    // The deadline is checked between reads; a single read is bounded by the receive timeout.
    if (std::chrono::steady_clock::now() > deadline) throw timeout_error();
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &got)) fail("WinHttpReadData");
    // A read of zero bytes marks the end of the body.
    if (got == 0) break;
    // append answers false once the body would exceed max_body_bytes.
    if (!sink.append(buffer, got)) throw too_large_error();
  }
  return response;
}

}  // namespace

HttpResponse HttpClient::get(const std::string& url, const HttpQuery& query, Due due) const {
  const std::string full = url_with_query(url, query);
  HttpOptions options = m_options;
  // limit_ms(due) gives the time that remains; zero or less throws before any thread is started.
  options.timeout_ms = limit_ms(due);
  if (options.timeout_ms <= 0) throw timeout_error();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeout_ms);
  // WinHTTP's own limits do not cover every step everywhere (wine waits
  // for ever on a TLS peer that says nothing): the request runs on its own
  // thread, and the caller stops waiting at the deadline. A request left
  // behind ends with its connection.
  auto answer = std::make_shared<std::promise<HttpResponse>>();
  auto future = answer->get_future();
  try {
    // The lambda captures copies and the shared promise, so the detached thread can finish after
    // the caller has given up. The promise stays alive until the thread sets it.
    request_thread_starter()([answer, full, options, deadline] {
      try {
        answer->set_value(fetch(full, options, deadline));
      } catch (...) {
        answer->set_exception(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when no thread can be started; that failure is reported
    // as no_thread_error.
    throw no_thread_error();
  }
  // The extra 250 ms lets fetch's own timeout or answer arrive first: a 5000 ms limit waits up to
  // 5250 ms.
  constexpr auto kGrace = std::chrono::milliseconds(250);
  if (future.wait_until(deadline + kGrace) != std::future_status::ready) {
    throw timeout_error();
  }
  // get rethrows any exception that fetch raised on the request thread.
  return future.get();
}

}  // namespace peloryx::core

namespace peloryx::windows {

// Requests started after this call use the new starter; threads already running are unaffected.
void set_request_thread_starter(util::ThreadPool::ThreadStarter start) {
  std::lock_guard lock(core::g_starter_mutex);
  core::g_starter = std::move(start);
}

}  // namespace peloryx::windows
