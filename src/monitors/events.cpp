#include "monitors/events.hpp"

#include "core/events.hpp"

namespace peloryx::monitors {

Json AlertPayload::to_json() const {
  return core::alert_event(icon, title, message)[core::event::pelora_event::kPayloadKey];
}

Json PeloraEvent::to_json() const {
  return core::pelora_event(type, payload);
}

void emit_pelora_event(const PeloraEvent& event) {
  core::emit_event(core::event::kPeloraEvent, event.to_json());
}

void emit_alert(const AlertPayload& alert) {
  core::emit_event(core::event::kPeloraEvent,
                   core::alert_event(alert.icon, alert.title, alert.message));
}

bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace peloryx::monitors
