#include "core/events.hpp"

#include <mutex>

namespace peloryx::core {
namespace {

std::mutex& sink_mutex() {
  static auto* m = new std::mutex;  // immortal: threads may emit during exit
  return *m;
}

std::shared_ptr<EventSink>& sink_slot() {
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

}  // namespace peloryx::core
