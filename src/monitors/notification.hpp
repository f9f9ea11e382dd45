#pragma once
// Desktop-notification monitor: turns a session-bus connection of its own
// into a bus monitor for "Notify" calls and mirrors every notification any
// program sends as an alert followed by a "notification" event.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "monitors/events.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

inline constexpr const char* kNotifyMatchRule =
    "type='method_call',interface='org.freedesktop.Notifications',member='Notify'";

struct NotificationEntry {
  std::string app_name;
  std::string summary;
  std::string body;
  int64_t timestamp = 0;

  Json to_json() const;
  bool operator==(const NotificationEntry&) const = default;
};

// The three texts of one Notify call that the monitor uses.
struct NotifyArgs {
  std::string app_name;
  std::string summary;
  std::string body;
};

// A copied message as a Notify call; nothing for anything else (other types,
// other members, another body signature).
std::optional<NotifyArgs> decode_notify_message(GDBusMessage* message);

struct NotificationEvents {
  AlertPayload alert;
  NotificationEntry entry;
};
NotificationEvents build_notification_events(const NotifyArgs& args, int64_t now_seconds);

// Emits the alert, then the notification event.
void handle_notify_call(const NotifyArgs& args);

struct NotificationMonitorOptions {
  std::chrono::milliseconds restart_delay{5000};
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds call_timeout{5000};
  // Where failure lines go; standard error unless a test captures them.
  std::function<void(const std::string&)> log;
};

class NotificationMonitor {
 public:
  explicit NotificationMonitor(NotificationMonitorOptions options = {});
  ~NotificationMonitor() { stop(); }
  NotificationMonitor(const NotificationMonitor&) = delete;
  NotificationMonitor& operator=(const NotificationMonitor&) = delete;

  void start();
  void stop();

 private:
  void run(std::stop_token stop);

  NotificationMonitorOptions m_options;
  std::jthread m_thread;
};

}  // namespace peloryx::monitors
