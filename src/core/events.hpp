#pragma once
// Native-to-page events. Everything that emits goes through one sink; the
// shell installs the real one, tests install a recording one.
#include <memory>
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

}  // namespace peloryx::core
