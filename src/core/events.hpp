#pragma once
// Native-to-page events. Everything that emits goes through one sink; the
// shell installs the real one, tests install a recording one.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace peloryx::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

// Replaces the process-wide sink (nullptr drops events).
void set_event_sink(std::shared_ptr<EventSink> sink);
std::shared_ptr<EventSink> event_sink();

// Sends one event through the current sink; a no-op when there is none.
void emit_event(std::string_view event, const Json& payload);

// The "pelora-event" envelope: {"type": kind, "payload": payload}, in this
// order, with a kind from core::event::pelora_event.
Json pelora_event(std::string_view kind, Json payload);

// What a reminder's alert adds: the sound kind's name (null for none) and
// whether the native side has already played it.
struct AlertSound {
  Json name;
  bool handled = false;
};

// The one builder of an alert, for every sender: the "pelora-event" of kind
// "alert" whose payload holds icon, title and message, then the sound keys
// when there is a sound part.
Json alert_event(std::string_view icon, std::string_view title, std::string_view message,
                 const std::optional<AlertSound>& sound = std::nullopt);

}  // namespace peloryx::core
