#pragma once
// Small GDBus helpers shared by the monitors and the media commands: RAII
// holders for GVariant and GObject references, private bus connections
// opened with a time limit, and method calls that always carry a time limit.
#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/owned.hpp"

namespace peloryx::util {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
// Owns one GVariant reference (floating references are sunk on adoption).
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

inline VariantPtr adopt_variant(GVariant* v) {
  if (v && g_variant_is_floating(v)) g_variant_ref_sink(v);
  return VariantPtr(v);
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

enum class BusKind { Session, System };

// The address a client uses for the bus: DBUS_SESSION_BUS_ADDRESS, else the
// "bus" socket in XDG_RUNTIME_DIR, else in /run/user/<euid>; for the system
// bus DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket. Never autolaunches.
std::string bus_address(BusKind kind);

// Outcome of a D-Bus operation: a value, or the client's error text.
template <typename T>
struct DbusResult {
  std::optional<T> value;
  std::string error;
  // True when the failure came from the connection being closed.
  bool closed = false;
  // True when the called service is not on the bus (ServiceUnknown,
  // NameHasNoOwner): like a closed connection, that says nothing about what
  // the service would report.
  bool absent = false;
  // True when no answer came within the time limit (a service that is still
  // being started, for one).
  bool timed_out = false;

  explicit operator bool() const { return value.has_value(); }
  static DbusResult ok(T v) { return {std::move(v), {}, false, false, false}; }
  static DbusResult fail(std::string e, bool closed = false, bool absent = false,
                         bool timed_out = false) {
    return {std::nullopt, std::move(e), closed, absent, timed_out};
  }
};

using Connection = ObjectPtr<GDBusConnection>;

// Opens a private connection of our own (never the shared singleton, whose
// exit-on-close would end the program when the bus restarts) and says Hello.
// Gives up after `timeout` when the bus does not complete the handshake.
// With `context`, the connection is built on it, so that its signals
// ("closed" among them) are dispatched there; otherwise on a private one.
DbusResult<Connection> connect_bus(BusKind kind, std::chrono::milliseconds timeout,
                                   GMainContext* context = nullptr);
DbusResult<Connection> connect_address(const std::string& address,
                                       std::chrono::milliseconds timeout,
                                       GMainContext* context = nullptr);

// One method call with a time limit. `params` may be null (no arguments) and
// is consumed when floating. `reply_type` null accepts any reply. A call to a
// service that is not running but can be activated starts it.
DbusResult<VariantPtr> call(GDBusConnection* conn, const char* destination, const char* path,
                            const char* interface, const char* method, GVariant* params,
                            const GVariantType* reply_type, std::chrono::milliseconds timeout);

// org.freedesktop.DBus.Properties.Get, answering the value inside the
// reply's variant (still possibly a variant itself when the sender nested it).
DbusResult<VariantPtr> get_property(GDBusConnection* conn, const char* destination,
                                    const char* path, const char* interface, const char* property,
                                    std::chrono::milliseconds timeout);

// Unwraps variants nested in variants until a plain value is reached.
// Borrowed pointer in, owned reference out.
VariantPtr unwrap_variant(GVariant* value);

// Reads a value of type string, object path or signature as text.
std::optional<std::string> variant_text(GVariant* value);

// The unique name that owns `name` now; `absent` when nobody does.
DbusResult<std::string> name_owner(GDBusConnection* conn, const char* name,
                                   std::chrono::milliseconds timeout);

// The bus names of the bus daemon, in the order it listed them.
DbusResult<std::vector<std::string>> list_names(GDBusConnection* conn,
                                                std::chrono::milliseconds timeout);

}  // namespace peloryx::util
