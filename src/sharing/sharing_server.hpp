#pragma once
// One run of the sharing server: its context, the accept loop, the request
// handler with its login rules and attempt limiter, and the response helpers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/database.hpp"
#include "sharing/http_server.hpp"
#include "sharing/sharing_state.hpp"
#include "util/json.hpp"

namespace peloryx::sharing {

using Instant = std::chrono::steady_clock::time_point;

struct AttemptEntry {
  uint32_t count = 0;
  Instant last_failure;
};

struct AttemptLimiter {
  std::unordered_map<std::string, AttemptEntry> per_address;
  uint32_t global_count = 0;
  Instant global_last_failure;
};

// What the thread of one run owns; every worker shares it.
struct SharingContext {
  SharingContext() = default;
  SharingContext(const SharingContext&) = delete;
  SharingContext& operator=(const SharingContext&) = delete;

  std::shared_ptr<SharingState> state;
  std::shared_ptr<HttpServer> server;
  core::DbHandle db;
  std::string pin;
  std::string session_token;
  uint16_t port = 0;
  SharingOptions options;

  // Resolved once at the start of the run.
  std::string db_path;  // empty when the database lives in memory
  std::string transfers_dir;
  std::string transfers_canonical;
  std::vector<std::string> own_folders;

  std::atomic<uint32_t> in_flight{0};
  std::mutex limiter_mutex;
  AttemptLimiter limiter;
  // Idle read connections of the download route, each with its lookup
  // prepared.
  struct Reader {
    core::Database db;
    core::Statement find;
    // The rows it found lately (see the download route), kept only when the
    // file is in WAL mode, where every commit of this program is counted.
    bool keeps_found = false;
    struct Found {
      int64_t id;
      uint64_t commits;
      std::chrono::steady_clock::time_point at;
      std::string path;
      std::string display_name;
    };
    std::vector<Found> found;
  };
  std::mutex readers_mutex;
  std::vector<std::unique_ptr<Reader>> readers;

  Instant now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }
};

inline constexpr uint32_t kMaxHandlers = 32;
// Request line and header fields together.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// Everything a request may send before it presents the session: head,
// login body and their chunk framing, extensions and trailers.
inline constexpr std::size_t kStrangerBytes = 32 * 1024;
// A login reads at most this much of its body.
inline constexpr std::size_t kLoginBodyLimit = 4096;

// The thread body of one run: accepts until the server is stopped, reads
// every request head as its bytes arrive, without a thread of its own
// (connection_loop.cpp), and admits by the room's rule (admission.hpp);
// workers answer the requests that present the session.
void run_sharing_server(std::shared_ptr<SharingContext> context);

void handle_sharing_request(HttpExchange& exchange, SharingContext& context);
// The request logs in with the PIN (its path is the target up to the "?").
bool is_pin_login(std::string_view method, std::string_view path);

Response json_response(unsigned status, const Json& value);
Response html_response(std::string_view page);
void add_security_headers(http::fields& fields);
std::string session_cookie(const std::string& token);

void register_client(const std::string& address, SharingState& state);
void record_failed_attempt(AttemptLimiter& limiter, const std::string& address, bool globally,
                           Instant now);
void clear_failed_attempts(AttemptLimiter& limiter, const std::string& address);

// The session credentials a request presents, each as it stands, and
// whether one of them is the live session (every one is compared in full).
struct Credentials {
  std::optional<std::string> query;
  std::optional<std::string> header;
  std::optional<std::string> cookie;
  bool session = false;
  // The query's token is the session (the pairing link).
  bool session_in_query = false;
};
Credentials presented_credentials(std::string_view target, const http::fields& fields,
                                  const std::string& session);

// The credential a header presents: trimmed, "Bearer "/"bearer " removed,
// trimmed again.
std::string header_token(std::string_view value);
// The first "peloryx_session" value among the pieces of one Cookie header.
std::optional<std::string> cookie_token(std::string_view cookie_header);
// The raw value of the first query piece named exactly "token".
std::optional<std::string> query_token(std::string_view query);

}  // namespace peloryx::sharing
