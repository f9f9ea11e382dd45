/*
 * Keeps one process-wide event sink behind a mutex and builds the page's event envelopes.
 * emit_event copies the shared pointer under the lock and calls emit after the lock is released. A
 * sink replaced during an emit therefore stays alive until that emit ends, and a slow sink never
 * blocks set_event_sink. alert_event builds its payload and wraps it through pelora_event.
 */
#include "core/events.hpp"

#include <mutex>

#include "contract/event_names.hpp"
#include "contract/records.hpp"

namespace peloryx::core {
namespace {

std::mutex& sink_mutex() {
  static auto* m = new std::mutex;  // immortal: threads may emit during exit
  return *m;
}

std::shared_ptr<EventSink>& sink_slot() {
  // Leaked like the mutex, so the slot outlives static destruction.
  static auto* s = new std::shared_ptr<EventSink>;
  return *s;
}

}  // namespace

void set_event_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
}

std::shared_ptr<EventSink> event_sink() {
  std::lock_guard lock(sink_mutex());
  return sink_slot();
}

void emit_event(std::string_view event, const Json& payload) {
  if (auto sink = event_sink()) sink->emit(event, payload);
}

Json pelora_event(std::string_view kind, Json payload) {
  Json envelope = Json::object();
  envelope[event::pelora_event::kTypeKey] = kind;
  envelope[event::pelora_event::kPayloadKey] = std::move(payload);
  return envelope;
}

Json alert_event(std::string_view icon, std::string_view title, std::string_view message,
                 const std::optional<AlertSound>& sound) {
  namespace keys = record::alert_payload;
  Json payload = Json::object();
  payload[keys::kIcon] = icon;
  payload[keys::kTitle] = title;
  payload[keys::kMessage] = message;
  // Without a sound both sound keys are left out of the payload rather than set to null.
  if (sound) {
    payload[keys::kSound] = sound->name;
    payload[keys::kSoundHandled] = sound->handled;
  }
  return pelora_event(event::pelora_event::kAlert, std::move(payload));
}

}  // namespace peloryx::core
