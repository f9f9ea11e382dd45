#include "monitors/events.hpp"

#include "core/events.hpp"

namespace peloryx::monitors {

Json AlertPayload::to_json() const {
  Json j = Json::object();
  j["icon"] = icon;
  j["title"] = title;
  j["message"] = message;
  return j;
}

Json PeloraEvent::to_json() const {
  Json j = Json::object();
  j["type"] = type;
  j["payload"] = payload;
  return j;
}

void emit_pelora_event(const PeloraEvent& event) {
  core::emit_event(kPeloraEvent, event.to_json());
}

void emit_alert(const AlertPayload& alert) {
  emit_pelora_event({"alert", alert.to_json()});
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
