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
#include "sharing/connection_slots.hpp"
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

struct Connection;
class ConnectionPool;

// What the thread of one run owns; every worker shares it.
struct SharingContext {
  SharingContext();
  ~SharingContext();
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
  std::mutex connections_mutex;
  ConnectionSlots slots;
  // Numbers the connections in the order they were taken.
  uint64_t connections_taken = 0;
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

  // Open connections, owned by the run until they close (their sockets are
  // closed by whoever unlists them), and the workers that serve them.
  std::vector<std::unique_ptr<Connection>> open_connections;  // under connections_mutex
  std::unique_ptr<ConnectionPool> pool;

  // Takes a connection slot for the address, or a place to wait for one
  // (see ConnectionSlots): an address waiting with its most lets its own
  // oldest go, a full waiting room one that had its time for its head.
  Admission admit_connection(const std::string& address);
  // The first request of a waiting connection has arrived: true when it
  // now holds a slot, taken over from a connection that carries no live
  // session and is not being answered when the server is full; false when
  // it is to be answered busy.
  bool settle_connection(Connection& connection, bool session);
  // Gives back what an admitted connection that was never listed held.
  void release_connection(const std::string& address, Admission admission);

  Instant now() const { return options.clock ? options.clock() : std::chrono::steady_clock::now(); }
};

inline constexpr uint32_t kMaxHandlers = 32;
// At most this many connections are open at once; a newcomer beyond it
// takes the slot of a connection that holds no session, or is answered busy.
inline constexpr uint32_t kMaxConnections = 128;
// One device cannot take more than this many, so others always find room.
inline constexpr uint32_t kMaxConnectionsPerAddress = 32;
// Connections that found no slot wait for their first request's head: this
// many, beyond which a newcomer takes the place of one that has had its
// first-byte limit and not sent its whole head; while none has, newcomers
// wait beside them, up to kMostWaiting in all.
inline constexpr uint32_t kMaxWaiting = 128;
inline constexpr uint32_t kMostWaiting = 512;
// One address waits with this many at most; its next newcomer takes the
// place of its own oldest.
inline constexpr uint32_t kMaxWaitingPerAddress = 16;
// Request line and header fields together.
inline constexpr std::size_t kHeaderLimit = 16 * 1024;
// Everything a request may send before it presents the session: head,
// login body and their chunk framing, extensions and trailers.
inline constexpr std::size_t kStrangerBytes = 32 * 1024;

// The thread body of one run: accepts until the server is stopped, parks
// each connection until its request arrives and ends those that wait too
// long; a pool of workers serves the requests.
void run_sharing_server(std::shared_ptr<SharingContext> context);

void handle_sharing_request(HttpExchange& exchange, SharingContext& context);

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
