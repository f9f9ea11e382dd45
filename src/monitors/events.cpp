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

}  // namespace peloryx::monitors
