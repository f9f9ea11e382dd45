/*
 * Builds monitor events with the core event helpers and sends them through core::emit_event under
 * core::event::kPeloraEvent.
 */
#include "monitors/events.hpp"

#include "core/events.hpp"

namespace peloryx::monitors {

// Builds a whole alert envelope and keeps only its payload member; emit_alert sends the envelope
// itself.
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

}  // namespace peloryx::monitors
