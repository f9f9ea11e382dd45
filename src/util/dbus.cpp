/*
 * Opens private D-Bus connections with a time limit and wraps synchronous calls so each failure is
 * sorted as closed, absent or timed out. connect_address runs GLib's asynchronous connect on a
 * context of its own and spins that context until the callback has run, with a timer that cancels
 * it. call is the one path for method calls; get_property, name_owner and list_names build on it
 * and unpack its reply. The anonymous helpers classify GErrors and format socket addresses.
 */
#include "util/dbus.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace peloryx::util {
namespace {

std::string error_text(const GError* error) {
  // Gives a text even when no error or no message was set, so no string is built from null.
  return error && error->message ? error->message : "unknown error";
}

bool is_closed_error(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

bool is_absent_error(const GError* error) {
  // Both errors mean no one owns the destination name, as opposed to a failure inside the service.
  return error && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                   g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

std::string escaped_unix_path(const std::string& path) {
  // The path is escaped as an address value so that characters special in D-Bus addresses survive.
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string out = std::string("unix:path=") + escaped;
  g_free(escaped);
  return out;
}

// Lives on connect_address's stack; the connect callback fills it and the wait loop polls done.
struct ConnectState {
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
  bool done = false;
};

}  // namespace

std::string bus_address(BusKind kind) {
  if (kind == BusKind::System) {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (env && *env) return env;
    return "unix:path=/var/run/dbus/system_bus_socket";
  }
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (env && *env) return env;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    const std::string socket = std::string(runtime) + "/bus";
    std::error_code ec;
    // The runtime socket is used only if it exists; otherwise the per-user path from the effective
    // uid is tried, for example euid 1000 gives /run/user/1000/bus.
    if (std::filesystem::exists(socket, ec)) return escaped_unix_path(socket);
  }
  return escaped_unix_path("/run/user/" + std::to_string(::geteuid()) + "/bus");
}

DbusResult<Connection> connect_bus(BusKind kind, std::chrono::milliseconds timeout,
                                   GMainContext* own_context) {
  return connect_address(bus_address(kind), timeout, own_context);
}

DbusResult<Connection> connect_address(const std::string& address,
                                       std::chrono::milliseconds timeout,
                                       GMainContext* own_context) {
  // The synchronous constructor has no time limit of its own: run the
  // asynchronous one on a private main context and cancel it when the
  // limit passes (a stopped bus daemon accepts the socket but never answers).
  const ContextPtr context(own_context ? g_main_context_ref(own_context) : g_main_context_new());
  // Made thread default so that the asynchronous constructor dispatches its callback on this
  // context, which the loop below iterates.
  g_main_context_push_thread_default(context.get());
  ConnectState state;
  {
    const ObjectPtr<GCancellable> cancellable(g_cancellable_new());

    g_dbus_connection_new_for_address(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(),
        +[](GObject*, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<ConnectState*>(data);
          s->connection = g_dbus_connection_new_for_address_finish(result, &s->error);
          s->done = true;
        },
        &state);

    // The timer only cancels. The loop still waits for the callback, which then reports the
    // cancellation, so state is always filled when the loop ends.
    const AttachedSource timer(g_timeout_source_new(static_cast<guint>(timeout.count())));
    g_source_set_callback(
        timer.get(),
        +[](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer.get(), context.get());

    while (!state.done) g_main_context_iteration(context.get(), TRUE);
  }
  g_main_context_pop_thread_default(context.get());

  if (!state.connection) {
    std::string message = error_text(state.error);
    // The cancellable is private and only the timer cancels it, so a cancellation is reported as a
    // timeout naming the address.
    if (state.error && g_error_matches(state.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      message = "timed out connecting to the bus at " + address;
    }
    if (state.error) g_error_free(state.error);
    return DbusResult<Connection>::fail(std::move(message));
  }
  // A closed private connection must never end the process.
  g_dbus_connection_set_exit_on_close(state.connection, FALSE);
  return DbusResult<Connection>::ok(Connection(state.connection));
}

DbusResult<VariantPtr> call(GDBusConnection* conn, const char* destination, const char* path,
                            const char* interface, const char* method, GVariant* params,
                            const GVariantType* reply_type, std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  // The limit goes over as gint milliseconds; with reply_type set, a reply of another type fails.
  GVariant* reply = g_dbus_connection_call_sync(
      conn, destination, path, interface, method, params, reply_type, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error);
  if (!reply) {
    // Owning the error frees it on return; stripping drops the remote error name from its message.
    ErrorPtr owned(error);
    if (error) g_dbus_error_strip_remote_error(error);
    // closed also holds when the connection reports itself closed, whatever the error. timed_out
    // covers a local time-out and the bus's own timeout and no-reply errors.
    return DbusResult<VariantPtr>::fail(
        error_text(error), is_closed_error(error) || g_dbus_connection_is_closed(conn),
        is_absent_error(error),
        error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                  g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)));
  }
  return DbusResult<VariantPtr>::ok(VariantPtr(reply));
}

DbusResult<VariantPtr> get_property(GDBusConnection* conn, const char* destination,
                                    const char* path, const char* interface, const char* property,
                                    std::chrono::milliseconds timeout) {
  auto reply = call(conn, destination, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"), timeout);
  if (!reply) return reply;
  // The reply has type (v): child 0 is the boxed variant, whose content is handed back while the
  // outer reply goes with its VariantPtr.
  GVariant* boxed = g_variant_get_child_value(reply.value->get(), 0);
  GVariant* inner = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  return DbusResult<VariantPtr>::ok(VariantPtr(inner));
}

VariantPtr unwrap_variant(GVariant* value) {
  if (!value) return nullptr;
  GVariant* current = g_variant_ref(value);
  // Each level's reference is swapped for its inner one's, so one reference is held at a time and
  // the last is returned owned.
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  return VariantPtr(current);
}

std::optional<std::string> variant_text(GVariant* value) {
  if (!value) return std::nullopt;
  // Only these three types hold text; any other, including a nested variant, gives nothing.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
      g_variant_is_of_type(value, G_VARIANT_TYPE_SIGNATURE)) {
    gsize length = 0;
    const gchar* text = g_variant_get_string(value, &length);
    return std::string(text, length);
  }
  return std::nullopt;
}

DbusResult<std::string> name_owner(GDBusConnection* conn, const char* name,
                                   std::chrono::milliseconds timeout) {
  auto reply = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), timeout);
  // A name no one owns comes back absent, as classified in call.
  if (!reply) return DbusResult<std::string>::fail(reply.error, reply.closed, reply.absent);
  const gchar* owner = nullptr;
  // "&s" borrows the string from the reply; it is copied into the result before the reply is
  // released.
  g_variant_get(reply.value->get(), "(&s)", &owner);
  return DbusResult<std::string>::ok(owner);
}

DbusResult<std::vector<std::string>> list_names(GDBusConnection* conn,
                                                std::chrono::milliseconds timeout) {
  auto reply = call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "ListNames", nullptr, nullptr, timeout);
  if (!reply) return DbusResult<std::vector<std::string>>::fail(reply.error, reply.closed);
  GVariant* body = reply.value->get();
  if (!g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
    return DbusResult<std::vector<std::string>>::fail("ListNames answered " +
                                                      std::string(g_variant_get_type_string(body)));
  }
  std::vector<std::string> names;
  // Each child is taken with its own reference and released once its string is copied.
  GVariant* array = g_variant_get_child_value(body, 0);
  const gsize n = g_variant_n_children(array);
  names.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    gsize length = 0;
    GVariant* item = g_variant_get_child_value(array, i);
    const gchar* text = g_variant_get_string(item, &length);
    names.emplace_back(text, length);
    g_variant_unref(item);
  }
  g_variant_unref(array);
  return DbusResult<std::vector<std::string>>::ok(std::move(names));
}

}  // namespace peloryx::util
