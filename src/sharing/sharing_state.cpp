/*
 * Starts, reports and stops one run of the LAN sharing server over a shared SharingState. A start
 * first stops any earlier run, then copies the options under options_mutex, draws a PIN and a
 * session token, and binds the first free port. It then publishes the server and the status under
 * their own mutexes, fills a fresh SharingContext with the run's values and hands it to a detached
 * thread running run_sharing_server. Stopping wakes the server through unblock and resets the
 * device set and status; a start whose thread cannot be created uses it to undo itself.
 */
#include "sharing/sharing_state.hpp"

#include <sqlite3.h>

#include <thread>

#include "clipboard/file_paths.hpp"
#include "clipboard/shelf_access.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "sharing/http_server.hpp"
#include "sharing/qr_svg.hpp"
#include "sharing/secrets.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

constexpr const char* kNoPort =
    "Gagal mengikat port jaringan lokal. Pastikan firewall atau port 4242-4255 diizinkan.";
constexpr uint16_t kDefaultPort = 4242;
constexpr uint32_t kPortsTried = 15;

std::shared_ptr<HttpServer> bind_first_free_port(uint16_t start) {
  // The sum is taken in 32 bits so it cannot wrap, and it is capped so 65535 itself is never
  // tried: start 4242 tries 4242 to 4256, and start 65530 tries only 65530 to 65534.
  const uint32_t end = std::min<uint32_t>(uint32_t{start} + kPortsTried, 65535);
  for (uint32_t port = start; port < end; ++port) {
    if (auto server = HttpServer::bind(static_cast<uint16_t>(port))) return server;
  }
  return nullptr;
}

}  // namespace

Json SharingStatus::to_json() const {
  Json j = Json::object();
  j["isRunning"] = is_running;
  j["ipAddress"] = ip_address;
  j["port"] = port;
  j["token"] = token;
  j["url"] = url;
  j["qrSvg"] = qr_svg;
  j["connectedDevices"] = connected_devices;
  return j;
}

std::shared_ptr<SharingState> make_sharing_state() {
  return std::make_shared<SharingState>();
}

SharingStatus current_status(SharingState& state) {
  SharingStatus status;
  {
    std::lock_guard lock(state.status_mutex);
    // The copy is taken under the lock so the caller gets one consistent snapshot; the stored
    // device count is then replaced with the live atomic value.
    status = state.status;
  }
  status.connected_devices = state.connected_devices.load();
  return status;
}

SharingStatus start_sharing_server(const std::shared_ptr<SharingState>& state,
                                   const core::DbHandle& db, std::optional<uint16_t> port) {
  const uint16_t start = port.value_or(kDefaultPort);
  // The earlier run's server is unblocked and the state reset before anything new is published;
  // the old thread keeps its own context.
  shutdown_sharing_server(*state);

  auto context = std::make_shared<SharingContext>();
  {
    std::lock_guard lock(state->options_mutex);
    // The options are copied once, so later changes to state->options do not reach this run.
    context->options = state->options;
  }
  const std::string address = find_lan_address(context->options.probe_targets);
  context->pin = generate_pin();
  context->session_token = generate_session_token();

  std::shared_ptr<HttpServer> server = bind_first_free_port(start);
  // A bind failure throws before the server or status is published, leaving the state as the
  // shutdown above left it.
  if (!server) throw CommandError(kNoPort);
  {
    std::lock_guard lock(state->server_mutex);
    state->server = server;
  }

  SharingStatus status;
  status.is_running = true;
  status.ip_address = address;
  status.port = server->port();
  status.token = context->pin;
  // The link carries the session token, not the PIN, and the QR code encodes this same link.
  status.url =
      "http://" + address + ":" + std::to_string(status.port) + "/?token=" + context->session_token;
  status.qr_svg = render_qr_svg(status.url);
  status.connected_devices = 0;
  {
    std::lock_guard lock(state->status_mutex);
    state->status = status;
  }
  state->running = true;

  context->state = state;
  context->server = server;
  context->db = db;
  context->port = status.port;
  // This uses context->now(), so a test clock set in the options also drives the limiter from its
  // first use.
  context->limiter.global_last_failure = context->now();
  {
    auto locked = db->lock();
    // SQLite answers an empty name for an in-memory or temporary database and null when there is
    // no "main", and both become an empty db_path.
    const char* file = sqlite3_db_filename(locked->raw(), "main");
    context->db_path = file ? file : "";
  }
  // Folders are looked up once per run, not on every request.
  context->transfers_dir = core::get_transfers_dir();
  int error = 0;
  // When canonicalising fails, the raw folder is kept and the error code is ignored.
  context->transfers_canonical =
      clipboard::canonical_path(context->transfers_dir, error).value_or(context->transfers_dir);
  context->own_folders = clipboard::resolve_own_folders();
  try {
    // The lambda holds its own shared_ptr, so the context outlives this call for as long as the
    // thread runs; detached, it is never joined.
    std::thread([context] { run_sharing_server(context); }).detach();
  } catch (const std::system_error& e) {
    // Without its thread the run cannot answer anything: undo it.
    shutdown_sharing_server(*state);
    throw CommandError(std::string("Gagal memulai server berbagi: ") + e.what());
  }
  return status;
}

void shutdown_sharing_server(SharingState& state) {
  state.running = false;
  std::shared_ptr<HttpServer> server;
  {
    std::lock_guard lock(state.server_mutex);
    // The server is taken out under the lock and unblocked after the lock is released, so the stop
    // hook that unblock runs does not run under server_mutex.
    server = std::move(state.server);
    state.server.reset();
  }
  if (server) server->unblock();
  // Only this reference is dropped; the run's context still holds the server until its thread
  // ends.
  server.reset();
  {
    std::lock_guard lock(state.devices_mutex);
    state.device_addresses.clear();
  }
  state.connected_devices = 0;
  std::lock_guard lock(state.status_mutex);
  state.status.is_running = false;
  state.status.connected_devices = 0;
}

}  // namespace peloryx::sharing
