/*
 * Mirrors desktop notifications by watching the session bus. Each attempt opens a private
 * connection bound to its own main context and installs a filter that swallows every incoming
 * method call and queues decoded Notify calls. It then asks the bus to make that connection a
 * monitor for kNotifyMatchRule. The thread sleeps on the context, drains the queue and emits an
 * alert and a "notification" event per call. When the connection ends or a step fails, it tears
 * everything down and retries after restart_delay.
 */
#include "monitors/notification.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "contract/records.hpp"
#include "util/dbus.hpp"
#include "util/owned.hpp"
#include "util/stoppable_sleep.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

constexpr const char* kNotifySignature = "susssasa{sv}i";

std::string trimmed(std::string_view text) {
  return std::string(util::trim_unicode_whitespace(text));
}

// Notify calls copied to us by the bus, handed from GDBus's worker thread
// to the monitor thread, which sleeps on `context` until one arrives, the
// connection closes or it is asked to stop.
struct NotifyQueue {
  // Holds its own reference on the context, taken with g_main_context_ref.
  explicit NotifyQueue(GMainContext* c) : context(g_main_context_ref(c)) {}

  std::mutex mutex;
  std::deque<NotifyArgs> items;
  const util::ContextPtr context;
};

GDBusMessage* monitor_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                             gpointer data) {
  // Outgoing messages and non-call messages pass through untouched; only incoming method calls are
  // intercepted.
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  // A monitor must never answer the calls it sees (the bus would drop it),
  // so every incoming call stops here instead of reaching GDBus's dispatch.
  const util::ObjectPtr<GDBusMessage> dropped(message);
  if (auto args = decode_notify_message(message)) {
    auto& queue = **static_cast<std::shared_ptr<NotifyQueue>*>(data);
    {
      std::lock_guard lock(queue.mutex);
      queue.items.push_back(std::move(*args));
    }
    // The wake-up comes after the lock is released, so the monitor thread can take the queue at
    // once.
    g_main_context_wakeup(queue.context.get());
  }
  return nullptr;
}

void write_stderr(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

Json NotificationEntry::to_json() const {
  namespace keys = core::record::notification_entry;
  Json j = Json::object();
  j[keys::kAppName] = app_name;
  j[keys::kSummary] = summary;
  j[keys::kBody] = body;
  j[keys::kTimestamp] = timestamp;
  return j;
}

std::optional<NotifyArgs> decode_notify_message(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return std::nullopt;
  const char* member = g_dbus_message_get_member(message);
  if (!member || std::string_view(member) != "Notify") return std::nullopt;
  GVariant* body = g_dbus_message_get_body(message);
  // Both the body's type and the header signature must match, so a call with extra or reordered
  // arguments is ignored.
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(susssasa{sv}i)"))) return std::nullopt;
  const char* signature = g_dbus_message_get_signature(message);
  if (!signature || std::string_view(signature) != kNotifySignature) return std::nullopt;
  auto text = [&](gsize index) {
    util::VariantPtr child(g_variant_get_child_value(body, index));
    gsize length = 0;
    const gchar* s = g_variant_get_string(child.get(), &length);
    return std::string(s, length);
  };
  // In the signature susssasa{sv}i, children 0, 3 and 4 are the three strings used; children 1 and
  // 2 are skipped.
  return NotifyArgs{text(0), text(3), text(4)};
}

NotificationEvents build_notification_events(const NotifyArgs& args, int64_t now_seconds) {
  NotificationEntry entry;
  entry.app_name = trimmed(args.app_name);
  // Names and summaries that are empty after trimming get fixed defaults; an empty body stays
  // empty.
  if (entry.app_name.empty()) entry.app_name = "Sistem";
  entry.summary = trimmed(args.summary);
  if (entry.summary.empty()) entry.summary = "Notifikasi Baru";
  entry.body = trimmed(args.body);
  entry.timestamp = now_seconds;
  // The alert text is "app: body", or just the app name when the body is empty: app "  Mail " with
  // body "" gives "Mail".
  AlertPayload alert{"\U0001F514", entry.summary,
                     entry.body.empty() ? entry.app_name : entry.app_name + ": " + entry.body};
  return {std::move(alert), std::move(entry)};
}

void handle_notify_call(const NotifyArgs& args) {
  // The timestamp is whole seconds since the Unix epoch, read from the system clock.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const NotificationEvents events = build_notification_events(args, now);
  emit_alert(events.alert);
  emit_pelora_event({core::event::pelora_event::kNotification, events.entry.to_json()});
}

NotificationMonitor::NotificationMonitor(NotificationMonitorOptions options)
    : m_options(std::move(options)) {
  // With no log function given, each line is written to standard error and flushed.
  if (!m_options.log) m_options.log = write_stderr;
}

void NotificationMonitor::start() {
  if (m_thread.joinable()) return;
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void NotificationMonitor::stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
}

void NotificationMonitor::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "notify-watch");
  while (!stop.stop_requested()) {
    // The connection's own context: its "closed" signal and every wake-up
    // arrive here, so the thread sleeps until something happens.
    const util::ContextPtr context(g_main_context_new());
    auto connected =
        util::connect_bus(util::BusKind::Session, m_options.connect_timeout, context.get());
    if (!connected) {
      m_options.log("[Peloryx] Failed to connect to D-Bus session bus: " + connected.error + "\n");
      if (!util::sleep_for(stop, m_options.restart_delay)) return;
      continue;
    }
    GDBusConnection* conn = connected.value->get();
    // Shared so the filter's own copy keeps the queue alive after this attempt drops its handle.
    auto queue = std::make_shared<NotifyQueue>(context.get());
    // The filter may still run on GDBus's worker after removal, so it owns
    // its own reference to the queue.
    const guint filter = g_dbus_connection_add_filter(
        conn, monitor_filter, new std::shared_ptr<NotifyQueue>(queue),
        +[](gpointer data) { delete static_cast<std::shared_ptr<NotifyQueue>*>(data); });
    // The flag lives on this stack frame, so the handler must be disconnected before the frame
    // ends, as happens below.
    bool closed = false;
    const gulong closed_handler = g_signal_connect(
        conn, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
          *static_cast<bool*>(data) = true;
        }),
        &closed);

    // The rule array is null-terminated as the ^as format requires, and the flags argument is 0.
    const char* rules[] = {kNotifyMatchRule, nullptr};
    auto become = util::call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                             g_variant_new("(^asu)", rules, 0u), nullptr, m_options.call_timeout);
    if (!become) {
      m_options.log("[Peloryx] Failed to become D-Bus notification monitor: " + become.error +
                    "\n");
    } else {
      // Wakes the blocked iteration below when a stop is requested, so the thread does not wait
      // for the next message.
      std::stop_callback wake(stop, [&] { g_main_context_wakeup(context.get()); });
      while (!stop.stop_requested()) {
        // Calls that arrived before the end of the stream are still handled.
        const bool ended = closed || g_dbus_connection_is_closed(conn);
        std::deque<NotifyArgs> batch;
        {
          std::lock_guard lock(queue->mutex);
          // Swapping takes every queued call under one short lock; handling happens outside it, so
          // the filter is never held up.
          batch.swap(queue->items);
        }
        for (const auto& args : batch) handle_notify_call(args);
        if (ended) break;
        // Blocks until a call is queued, the connection closes or a stop.
        g_main_context_iteration(context.get(), TRUE);
      }
    }
    // Teardown runs in order: the closed handler first (it writes to a local), then the filter,
    // then the connection. A stop during the restart wait ends the thread, even after a clean end.
    g_signal_handler_disconnect(conn, closed_handler);
    g_dbus_connection_remove_filter(conn, filter);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    if (!util::sleep_for(stop, m_options.restart_delay)) return;
  }
}

}  // namespace peloryx::monitors
