#pragma once
// An event sink that keeps every event sent through the core while it is
// installed, for tests to look at and wait for. Each event is checked against
// config/events.json as it arrives: a payload the page's types do not
// describe fails the test that sent it.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/events.hpp"
#include "util/json.hpp"

namespace peloryx::testing {

using namespace std::chrono_literals;

class RecordingSink : public core::EventSink {
 public:
  struct Event {
    std::string name;
    Json payload;
    bool operator==(const Event&) const = default;
  };

  void emit(std::string_view event, const Json& payload) override;

  std::vector<Event> events() const;
  // Payloads of the events named `name`, in order.
  std::vector<Json> of(const std::string& name) const;
  // "pelora-event" payloads only.
  std::vector<Json> pelora_events() const { return of("pelora-event"); }
  size_t size() const;
  void clear();
  // Waits until `predicate` holds for the recorded pelora-events.
  bool wait_until(const std::function<bool(const std::vector<Json>&)>& predicate,
                  std::chrono::milliseconds limit = 60s) const;
  // Waits until at least `count` pelora-events of `type` were recorded.
  bool wait_for_type(const std::string& type, size_t count = 1,
                     std::chrono::milliseconds limit = 60s) const;

 private:
  std::vector<Json> of_locked(const std::string& name) const;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_cv;
  std::vector<Event> m_events;
};

// Installs a RecordingSink for the life of the object.
class ScopedRecordingSink {
 public:
  ScopedRecordingSink() : m_sink(std::make_shared<RecordingSink>()) {
    core::set_event_sink(m_sink);
  }
  ~ScopedRecordingSink() { core::set_event_sink(nullptr); }
  ScopedRecordingSink(const ScopedRecordingSink&) = delete;
  ScopedRecordingSink& operator=(const ScopedRecordingSink&) = delete;
  RecordingSink& operator*() const { return *m_sink; }
  RecordingSink* operator->() const { return m_sink.get(); }

 private:
  std::shared_ptr<RecordingSink> m_sink;
};

// Pelora-events of one type, in order.
std::vector<Json> events_of_type(const std::vector<Json>& events, const std::string& type);

}  // namespace peloryx::testing
