/*
 * Answers each request to the phone server, deciding first who may ask and then what is served. A
 * POST to /api/auth is a PIN login: it is admitted and counted as a failure under one lock, then
 * checked against the run's PIN, and a right PIN gets the session cookie. Every other request has
 * its session token looked for in the query, the token headers and the cookie. The outcome is
 * booked in the AttemptLimiter before the start page, a 401 or a handler from routes.hpp is
 * chosen.
 */
#include "sharing/sharing_server.hpp"

#include <algorithm>
#include <new>

#include "sharing/phone_pages.hpp"
#include "sharing/routes.hpp"
#include "sharing/secrets.hpp"
#include "util/text.hpp"

namespace peloryx::sharing {
namespace {

constexpr const char* kTooManyFailures = "Terlalu banyak percobaan gagal. Silakan tunggu 1 menit.";
constexpr const char* kWrongPin = "PIN sesi salah. Silakan periksa 6-digit PIN di desktop Anda.";
constexpr const char* kUnauthorized = "Akses tidak sah. Sesi tidak valid atau kadaluarsa.";
constexpr const char* kNotFound = "Endpoint tidak ditemukan";
// Both limiter counts use this one-minute window, measured from the last failure.
constexpr auto kWindow = std::chrono::seconds(60);

Json error_body(const char* message) {
  Json body = Json::object();
  body["error"] = message;
  return body;
}

std::string trimmed(std::string_view text) {
  return std::string(util::trim_unicode_whitespace(text));
}

// Drops failures a minute old and answers whether the address (or, for a
// PIN login, everyone) has failed too often. The limiter is locked.
bool blocked_locked(AttemptLimiter& limiter, const std::string& address, bool pin_login,
                    Instant now) {
  // Erasing stale entries here keeps the map from holding every address that ever failed; such
  // entries would restart at 1 anyway.
  std::erase_if(limiter.per_address,
                [&](const auto& entry) { return now - entry.second.last_failure >= kWindow; });
  if (pin_login) {
    // An expired global window restarts at zero with its start moved to now. Within the window, 20
    // PIN failures from all addresses together block every PIN login.
    if (now - limiter.global_last_failure >= kWindow) {
      limiter.global_count = 0;
      limiter.global_last_failure = now;
    } else if (limiter.global_count >= 20) {
      return true;
    }
  }
  // Five failures within the minute block an address. For example, five wrong tokens in 30 seconds
  // refuse the sixth request until the last failure is a minute old.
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
  // Because the count comes before the PIN is read, the fifth admitted login brings the address to
  // 5 and a sixth is refused, even while the first five are still being checked.
  record_failed_attempt(context.limiter, address, true, now);
  return true;
}

void answer(HttpExchange& exchange, Response response) {
  exchange.send(response);
}

void pin_login(HttpExchange& exchange, SharingContext& context) {
  const std::string body = exchange.read_body_up_to(kLoginBodyLimit);
  // Parsing throws no exceptions: text that is not JSON comes back discarded and ends as a wrong
  // PIN, as does a missing or non-string pin.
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
      // A right PIN erases the address's whole entry, forgiving its earlier failures too. The
      // global count is stepped back only while above zero, since a window restart in between may
      // have cleared it.
      clear_failed_attempts(context.limiter, exchange.peer());
      // This login was counted as failed when it was admitted.
      if (context.limiter.global_count > 0) --context.limiter.global_count;
    }
    register_client(exchange.peer(), *context.state);
    exchange.session_presented();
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

bool is_pin_login(std::string_view method, std::string_view path) {
  return method == "POST" && path == "/api/auth";
}

Credentials presented_credentials(std::string_view target, const http::fields& fields,
                                  const std::string& session) {
  Credentials presented;
  const std::size_t question = target.find('?');
  if (question != std::string_view::npos)
    presented.query = query_token(target.substr(question + 1));
  for (const auto& field : fields) {
    const auto raw_name = field.name_string();
    const std::string name = util::ascii_lower(std::string_view(raw_name.data(), raw_name.size()));
    const std::string_view value(field.value().data(), field.value().size());
    // The first Authorization or X-Peloryx-Token header is taken even if its token is empty; later
    // ones are not looked at.
    if (!presented.header && (name == "authorization" || name == "x-peloryx-token")) {
      presented.header = header_token(value);
    } else if (!presented.cookie && name == "cookie") {
      // A Cookie header without our cookie leaves the later ones to look at.
      presented.cookie = cookie_token(value);
    }
  }
  // Every credential is compared, so the time taken does not tell which one
  // came close.
  const bool query_ok = presented.query && constant_time_equals(*presented.query, session);
  const bool header_ok = presented.header && constant_time_equals(*presented.header, session);
  const bool cookie_ok = presented.cookie && constant_time_equals(*presented.cookie, session);
  // session_in_query is set only when the query token itself matches, so a right cookie with a
  // wrong query token causes no redirect.
  presented.session_in_query = query_ok;
  presented.session = query_ok || header_ok || cookie_ok;
  return presented;
}

void handle_sharing_request(HttpExchange& exchange, SharingContext& context) {
  const std::string address = exchange.peer();
  const std::string_view target = exchange.target();
  const std::string_view path = target.substr(0, target.find('?'));
  const std::string_view method = exchange.method();

  if (is_pin_login(method, path)) {
    if (!admit_pin_login(context, address)) {
      answer(exchange, json_response(429, error_body(kTooManyFailures)));
      return;
    }
    pin_login(exchange, context);
    return;
  }

  const std::string& session = context.session_token;
  const Credentials presented = presented_credentials(target, exchange.fields(), session);
  const bool query_ok = presented.session_in_query;
  const bool authenticated = presented.session;
  // The limit is checked and the outcome recorded in one step, so guesses
  // racing from one address cannot slip past the limit.
  bool blocked = false;
  {
    std::lock_guard lock(context.limiter_mutex);
    const Instant now = context.now();
    blocked = blocked_locked(context.limiter, address, false, now);
    // A matching request clears its address's failures. One that presented a query or header token
    // and matched nothing counts one failure. A wrong cookie alone, or no credential at all, is
    // not counted, and only PIN logins touch the global count.
    if (!blocked && authenticated) {
      clear_failed_attempts(context.limiter, address);
    } else if (!blocked && (presented.query || presented.header)) {
      record_failed_attempt(context.limiter, address, false, now);
    }
  }
  // A blocked address is refused even when its token is right, and even for the start page.
  if (blocked) {
    answer(exchange, json_response(429, error_body(kTooManyFailures)));
    return;
  }
  if (authenticated) exchange.session_presented();

  if (path == "/" || path == "/index.html") {
    // A token in the link is swapped for the cookie by a 303 to "/", so the page loads again
    // without the token in its address.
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
  // /api/status answers any method; the other routes need their exact method, and a wrong method
  // falls through to the 404.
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
  // The headers are already set, so even the fallback "{}" goes out with them.
  try {
    response.body() = dump_json(value);
  } catch (const std::bad_alloc&) {
    // Invalid text is replaced in the dump; only memory can fail it.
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
  // Without Expires or Max-Age, browsers keep the cookie only for their session. HttpOnly hides it
  // from page scripts, and SameSite=Strict keeps it off cross-site requests.
  return "peloryx_session=" + token + "; HttpOnly; SameSite=Strict; Path=/";
}

void register_client(const std::string& address, SharingState& state) {
  std::lock_guard lock(state.devices_mutex);
  // Addresses are kept in a set, so a phone that logs in again is counted once, and
  // connected_devices follows the set's size.
  state.device_addresses.insert(address);
  state.connected_devices = state.device_addresses.size();
}

void record_failed_attempt(AttemptLimiter& limiter, const std::string& address, bool globally,
                           Instant now) {
  // A new entry starts at count 0 with last_failure set to now, so the next line makes it 1. For
  // example, failures at 0s, 20s and 90s give counts 1, 2 and then 1 again.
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
  // Only a "Bearer " or "bearer " prefix is removed. For example, "  Bearer ab12 " gives "ab12",
  // and a value without the prefix is taken whole.
  if (text.starts_with("Bearer ") || text.starts_with("bearer ")) text.remove_prefix(7);
  return trimmed(text);
}

std::optional<std::string> cookie_token(std::string_view cookie_header) {
  std::size_t start = 0;
  // The test start <= size also visits the piece after the last ';'. The first peloryx_session
  // piece wins, with its name and value trimmed, so "theme=dark; peloryx_session=ab12" gives
  // "ab12".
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
    // Pieces split on '&' must be named exactly "token" and have an '='. The first one wins, and
    // its value is returned as written with no percent-decoding, so "x=1&token=ab12" gives "ab12".
    if (equals != std::string_view::npos && piece.substr(0, equals) == "token") {
      return std::string(piece.substr(equals + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace peloryx::sharing
