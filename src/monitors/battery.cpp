#include "monitors/battery.hpp"

#include <pthread.h>

#include <cmath>
#include <limits>

#include "contract/records.hpp"
#include "monitors/bus_wait.hpp"
#include "util/dbus.hpp"
#include "util/stoppable_sleep.hpp"

namespace peloryx::monitors {
namespace {

constexpr const char* kUpower = "org.freedesktop.UPower";
constexpr const char* kUpowerPath = "/org/freedesktop/UPower";
constexpr const char* kDeviceInterface = "org.freedesktop.UPower.Device";

std::string decimal(uint32_t value) {
  return std::to_string(value);
}

}  // namespace

Json BatteryInfo::to_json() const {
  namespace keys = core::record::battery_info;
  Json j = Json::object();
  j[keys::kPercentage] = percentage;
  j[keys::kIsCharging] = is_charging;
  j[keys::kHealth] = std::isfinite(health) ? Json(health) : Json(nullptr);
  j[keys::kCycles] = cycles;
  j[keys::kIsPresent] = is_present;
  return j;
}

uint32_t battery_percentage(GVariant* percentage) {
  if (!percentage || !g_variant_is_of_type(percentage, G_VARIANT_TYPE_DOUBLE)) return 0;
  const double value = g_variant_get_double(percentage);
  if (!(value >= 0.0)) return 0;  // negative and NaN
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

bool battery_is_charging(GVariant* state) {
  if (!state || !g_variant_is_of_type(state, G_VARIANT_TYPE_UINT32)) return false;
  const uint32_t value = g_variant_get_uint32(state);
  return value == 1 || value == 4;  // charging, fully charged
}

double battery_health(GVariant* capacity) {
  double value = 100.0;
  if (capacity && g_variant_is_of_type(capacity, G_VARIANT_TYPE_DOUBLE))
    value = g_variant_get_double(capacity);
  return std::round(value * 10.0) / 10.0;
}

uint32_t battery_cycles(GVariant* cycle_count) {
  if (!cycle_count) return 0;
  if (g_variant_is_of_type(cycle_count, G_VARIANT_TYPE_INT32)) {
    const int32_t v = g_variant_get_int32(cycle_count);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
  }
  if (g_variant_is_of_type(cycle_count, G_VARIANT_TYPE_UINT32))
    return g_variant_get_uint32(cycle_count);
  if (g_variant_is_of_type(cycle_count, G_VARIANT_TYPE_INT64)) {
    const int64_t v = g_variant_get_int64(cycle_count);
    return v < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
  }
  return 0;
}

bool battery_is_present(GVariant* is_present) {
  if (!is_present || !g_variant_is_of_type(is_present, G_VARIANT_TYPE_BOOLEAN)) return true;
  return g_variant_get_boolean(is_present) != FALSE;
}

std::string choose_battery_device(const std::optional<std::vector<std::string>>& paths) {
  if (paths) {
    for (const auto& path : *paths) {
      if (path.find("battery_") != std::string::npos) return path;
    }
  }
  return kDisplayDevicePath;
}

BatteryDecision battery_step(BatteryMemory& memory, uint32_t percentage, bool charging) {
  BatteryDecision decision;
  if (memory.previous_charging && *memory.previous_charging != charging) {
    if (charging) {
      decision.alert =
          AlertPayload{"\u26A1", "Pengisian Daya Aktif",
                       "Baterai " + decimal(percentage) + "% \u2022 Adaptor terhubung"};
    } else {
      decision.alert = AlertPayload{"\U0001F50B", "Charger Dicabut",
                                    "Sisa daya baterai " + decimal(percentage) + "%"};
    }
  }
  memory.previous_charging = charging;
  if (memory.last_sent_charging == charging && memory.last_sent_percentage == percentage)
    return decision;
  memory.last_sent_charging = charging;
  memory.last_sent_percentage = percentage;
  decision.send = true;
  return decision;
}

void BatteryMonitor::start() {
  if (m_thread.joinable()) return;
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void BatteryMonitor::stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
}

void BatteryMonitor::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "battery-watch");
  bool told_no_battery = false;
  while (!stop.stop_requested()) {
    auto conn = util::connect_bus(util::BusKind::System, m_options.connect_timeout);
    if (conn) {
      monitor_connection(stop, conn.value->get(), told_no_battery);
    } else if (!told_no_battery) {
      // No system bus (a container, a minimal session): no battery to show
      // until one comes, as on a bus without UPower.
      told_no_battery = true;
      emit_pelora_event({core::event::pelora_event::kBattery, no_battery_info().to_json()});
    }
    // Either the bus was unreachable or the connection died: a fresh
    // connection, memory and device choice after the pause.
    if (!rest_before_reconnect(stop, util::bus_address(util::BusKind::System),
                               m_options.reconnect_delay))
      return;
  }
}

namespace {

// The device list, or nothing for a failed or malformed reply.
std::optional<std::vector<std::string>> enumerate_devices(
    const util::DbusResult<util::VariantPtr>& reply) {
  if (!reply || !g_variant_is_of_type(reply.value->get(), G_VARIANT_TYPE("(ao)")))
    return std::nullopt;
  std::vector<std::string> list;
  GVariant* array = g_variant_get_child_value(reply.value->get(), 0);
  for (gsize i = 0, n = g_variant_n_children(array); i < n; ++i) {
    GVariant* item = g_variant_get_child_value(array, i);
    list.emplace_back(g_variant_get_string(item, nullptr));
    g_variant_unref(item);
  }
  g_variant_unref(array);
  return list;
}

}  // namespace

bool BatteryMonitor::rest(std::stop_token stop) {
  m_cycles.fetch_add(1);
  return util::sleep_for(stop, m_options.interval);
}

void BatteryMonitor::monitor_connection(std::stop_token stop, GDBusConnection* conn,
                                        bool& told_no_battery) {
  const auto timeout = m_options.call_timeout;
  // The device is chosen for one instance of the service: when UPower
  // leaves, returns or is replaced, it is chosen again and the memory starts
  // afresh, so the first reading after a return goes out without an alert.
  std::string device;
  std::string device_owner;
  BatteryMemory memory;
  bool absent = false;
  // A bus without UPower has no battery to show, as a desktop's UPower says
  // of its display device; said once until UPower is back.
  auto tell_no_battery = [&] {
    device_owner.clear();
    if (told_no_battery) return;
    told_no_battery = true;
    emit_pelora_event({core::event::pelora_event::kBattery, no_battery_info().to_json()});
  };
  auto read = [&](const char* property) {
    auto r = util::get_property(conn, kUpower, device.c_str(), kDeviceInterface, property, timeout);
    if (r.absent) absent = true;
    return r ? std::move(*r.value) : util::VariantPtr();
  };

  while (!stop.stop_requested()) {
    absent = false;
    if (device_owner.empty()) {
      // Asking by name also starts UPower when nothing has yet.
      auto reply = util::call(conn, kUpower, kUpowerPath, kUpower, "EnumerateDevices", nullptr,
                              nullptr, timeout);
      if (g_dbus_connection_is_closed(conn)) return;
      auto owner = util::name_owner(conn, kUpower, timeout);
      if (g_dbus_connection_is_closed(conn)) return;
      if (reply.timed_out) {
        // Still starting: no reading at all, rather than a false 0 % or a
        // device chosen without the list.
        if (!rest(stop)) return;
        continue;
      }
      if (reply.absent || owner.absent) {
        tell_no_battery();
        if (!rest(stop)) return;
        continue;
      }
      if (!owner) {
        if (!rest(stop)) return;
        continue;
      }
      device = choose_battery_device(enumerate_devices(reply));
      device_owner = *owner.value;
      memory = BatteryMemory{};
      told_no_battery = false;
    }

    const auto percentage_value = read("Percentage");
    const auto state_value = read("State");
    // Readings from a dead connection are not the battery's: send nothing
    // and start over on a new connection.
    if (g_dbus_connection_is_closed(conn)) return;
    const auto owner = util::name_owner(conn, kUpower, timeout);
    if (g_dbus_connection_is_closed(conn)) return;
    if (absent || !owner || *owner.value != device_owner) {
      // Gone or replaced meanwhile: these readings say nothing; choose again.
      device_owner.clear();
      if (absent || owner.absent) tell_no_battery();
      if (absent || !owner) {
        if (!rest(stop)) return;
      }
      continue;
    }
    const uint32_t percentage = battery_percentage(percentage_value.get());
    const bool charging = battery_is_charging(state_value.get());

    const BatteryDecision decision = battery_step(memory, percentage, charging);
    if (decision.alert) emit_alert(*decision.alert);
    if (decision.send) {
      const auto capacity = read("Capacity");
      const auto cycles = read("CycleCount");
      const auto present = read("IsPresent");
      if (g_dbus_connection_is_closed(conn)) return;
      if (absent) {
        tell_no_battery();
        continue;
      }
      BatteryInfo info{percentage, charging, battery_health(capacity.get()),
                       battery_cycles(cycles.get()), battery_is_present(present.get())};
      emit_pelora_event({core::event::pelora_event::kBattery, info.to_json()});
    }
    if (!rest(stop)) return;
  }
}

}  // namespace peloryx::monitors
