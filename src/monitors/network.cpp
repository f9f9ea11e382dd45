/*
 * Polls NetworkManager on the system bus from a worker thread. read_network turns one cycle of
 * property reads into a WifiInfo. network_step then compares it with the NetworkMemory of that bus
 * instance to decide whether to emit a "wifi" event and an alert. The memory is reset whenever the
 * bus name's owner changes, and a closed connection ends the inner loop so the outer loop
 * reconnects.
 */
#include "monitors/network.hpp"

#include <pthread.h>

#include "contract/records.hpp"
#include "monitors/bus_wait.hpp"
#include "util/dbus.hpp"
#include "util/stoppable_sleep.hpp"

namespace peloryx::monitors {
namespace {

constexpr const char* kNetworkManager = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr uint32_t kUnknownStrength = 75;
constexpr uint32_t kStrengthThreshold = 4;

// Nothing for a null value or one of another type, so a missing or mistyped property reads like an
// unreadable one.
std::optional<std::string> typed_text(GVariant* value, const GVariantType* type) {
  if (!value || !g_variant_is_of_type(value, type)) return std::nullopt;
  gsize length = 0;
  const gchar* text = g_variant_get_string(value, &length);
  return std::string(text, length);
}

}  // namespace

Json WifiInfo::to_json() const {
  namespace keys = core::record::wifi_info;
  Json j = Json::object();
  j[keys::kSsid] = ssid;
  j[keys::kStrength] = strength;
  j[keys::kIsConnected] = is_connected;
  return j;
}

WifiInfo disconnected_reading() {
  return {"Tidak Terhubung", 0, false};
}
WifiInfo ethernet_reading() {
  return {"Ethernet LAN", 100, true};
}

std::string connection_name(GVariant* id) {
  auto text = typed_text(id, G_VARIANT_TYPE_STRING);
  if (!text) return "Wi-Fi";
  // Drops only a leading, case-sensitive "Auto ", so "Auto Home" becomes "Home"; a name shorter
  // than five characters is kept as is.
  if (text->compare(0, 5, "Auto ") == 0) text->erase(0, 5);
  return *text;
}

uint32_t access_point_strength(GVariant* strength) {
  if (!strength) return kUnknownStrength;
  // Accepts the property as a byte or a 32-bit unsigned; any other type falls back to 75.
  if (g_variant_is_of_type(strength, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(strength);
  if (g_variant_is_of_type(strength, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(strength);
  return kUnknownStrength;
}

NetworkDecision network_step(NetworkMemory& memory, const WifiInfo& reading) {
  NetworkDecision decision;
  const auto& last = memory.last_sent;
  // Strength is compared with the last reading sent, not the last one seen, so slow drift still
  // goes out: 60 is sent, 63 is held (difference 3), then 66 is sent (difference 6 > 4).
  const uint32_t difference =
      last ? (reading.strength > last->strength ? reading.strength - last->strength
                                                : last->strength - reading.strength)
           : 0;
  decision.send = !last || last->is_connected != reading.is_connected ||
                  last->ssid != reading.ssid || difference > kStrengthThreshold;
  if (decision.send) memory.last_sent = reading;

  // No alert on the first reading after a reset, since previous_connected is still empty. It is
  // updated on every step, whether or not the reading was sent.
  if (memory.previous_connected && *memory.previous_connected != reading.is_connected) {
    if (reading.is_connected) {
      decision.alert = AlertPayload{
          "\U0001F4F6", "Wi-Fi Terhubung",
          "Tersambung ke " + reading.ssid + " (" + std::to_string(reading.strength) + "%)"};
    } else {
      decision.alert = AlertPayload{"\u26A0\uFE0F", "Wi-Fi Terputus", "Koneksi jaringan terputus"};
    }
  }
  memory.previous_connected = reading.is_connected;
  return decision;
}

std::optional<WifiInfo> read_network(GDBusConnection* conn, std::chrono::milliseconds timeout) {
  bool absent = false;
  // Any read that finds NetworkManager absent sets the flag. Other failures just yield a null
  // variant, which the parsers below treat as unreadable.
  auto read = [&](const char* path, const char* interface, const char* property) {
    auto r = util::get_property(conn, kNetworkManager, path, interface, property, timeout);
    if (r.absent) absent = true;
    return r ? std::move(*r.value) : util::VariantPtr();
  };
  const auto primary_value = read(kManagerPath, kNetworkManager, "PrimaryConnection");
  if (absent) return std::nullopt;
  const auto primary = typed_text(primary_value.get(), G_VARIANT_TYPE_OBJECT_PATH);
  // An unreadable or empty primary connection, or the path "/", counts as disconnected rather than
  // as no reading.
  if (!primary || primary->empty() || *primary == "/") return disconnected_reading();

  const auto type_value = read(primary->c_str(), kActiveInterface, "Type");
  if (absent) return std::nullopt;
  if (typed_text(type_value.get(), G_VARIANT_TYPE_STRING).value_or("") == "802-3-ethernet")
    return ethernet_reading();

  const auto id_value = read(primary->c_str(), kActiveInterface, "Id");
  WifiInfo info{connection_name(id_value.get()), kUnknownStrength, true};

  const auto specific_value = read(primary->c_str(), kActiveInterface, "SpecificObject");
  const auto specific = typed_text(specific_value.get(), G_VARIANT_TYPE_OBJECT_PATH);
  if (specific && *specific != "/") {
    const auto strength_value = read(specific->c_str(), kAccessPointInterface, "Strength");
    info.strength = access_point_strength(strength_value.get());
  }
  // The reads for Id, SpecificObject and Strength are checked together here, so a service that
  // left mid-cycle yields nothing rather than a half-built reading.
  if (absent) return std::nullopt;
  return info;
}

void NetworkMonitor::start() {
  // Calling start while the thread runs does nothing; after stop has joined it, start launches a
  // fresh thread.
  if (m_thread.joinable()) return;
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void NetworkMonitor::stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
}

bool NetworkMonitor::rest(std::stop_token stop) {
  // The cycle is counted before the sleep, so completed_cycles rises as soon as the cycle's events
  // are out.
  m_cycles.fetch_add(1);
  return util::sleep_for(stop, m_options.interval);
}

void NetworkMonitor::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "network-watch");
  while (!stop.stop_requested()) {
    auto connected = util::connect_bus(util::BusKind::System, m_options.connect_timeout);
    if (connected) {
      GDBusConnection* conn = connected.value->get();
      NetworkMemory memory;
      // The instance of NetworkManager the memory belongs to: one that left,
      // returned or was replaced starts afresh, so its first reading goes out
      // without an alert, as on the first cycle.
      std::string memory_owner;
      while (!stop.stop_requested()) {
        const auto reading = read_network(conn, m_options.call_timeout);
        // A dead connection says nothing about the network: no false
        // "Tidak Terhubung" event or alert, just a new connection later.
        if (g_dbus_connection_is_closed(conn)) break;
        // Ownership is looked up only when a reading came back; otherwise a failure result is
        // built so the branch below handles both cases alike.
        const auto owner = reading ? util::name_owner(conn, kNetworkManager, m_options.call_timeout)
                                   : util::DbusResult<std::string>::fail("absent", false, true);
        if (g_dbus_connection_is_closed(conn)) break;
        if (!owner) {
          // Not on the bus: no reading, and whatever comes back is new.
          memory_owner.clear();
          if (!rest(stop)) return;
          continue;
        }
        // A new owner replaces the memory, so its first reading is sent without an alert.
        if (*owner.value != memory_owner) {
          memory = NetworkMemory{};
          memory_owner = *owner.value;
        }
        const NetworkDecision decision = network_step(memory, *reading);
        if (decision.send)
          emit_pelora_event({core::event::pelora_event::kWifi, reading->to_json()});
        if (decision.alert) emit_alert(*decision.alert);
        if (!rest(stop)) return;
      }
    }
    // Reached after a failed connection or a closed one; a false result ends the thread.
    if (!rest_before_reconnect(stop, util::bus_address(util::BusKind::System),
                               m_options.reconnect_delay))
      return;
  }
}

}  // namespace peloryx::monitors
