#pragma once
// The envelope every monitor sends as "pelora-event", the short alert the
// page shows in place of the notch, and the loop plumbing the D-Bus
// monitors share (interruptible sleeps, their time limits).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "contract/event_names.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

struct AlertPayload {
  std::string icon;
  std::string title;
  std::string message;

  Json to_json() const;
  bool operator==(const AlertPayload&) const = default;
};

// One "pelora-event": a kind of core::event::pelora_event and its record.
struct PeloraEvent {
  std::string type;
  Json payload;

  Json to_json() const;
};

// Sends one "pelora-event" through the current event sink.
void emit_pelora_event(const PeloraEvent& event);

// Sends an alert event (type "alert"). Nothing is retried or queued.
void emit_alert(const AlertPayload& alert);

// Sleeps for `duration` or until a stop is requested; answers false when
// the thread should end.
bool sleep_for(std::stop_token stop, std::chrono::milliseconds duration);
// The same, up to an instant.
bool sleep_until(std::stop_token stop, std::chrono::steady_clock::time_point deadline);

}  // namespace peloryx::monitors
