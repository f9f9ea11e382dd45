/*
 * Records each event sent through the core in a mutex-guarded list and checks it against the
 * contract as it arrives. A condition variable wakes waiters on every new event, and waits look
 * only at "pelora-event" payloads.
 */
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include "support/contract_records.hpp"

namespace peloryx::testing {

void RecordingSink::emit(std::string_view event, const Json& payload) {
  // Whatever a test makes the native side send must be what the page's
  // generated types say it receives.
  EXPECT_TRUE(testing_support::sent_as_listed(event, payload));
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), payload});
  }
  // Waiters are notified after the lock is released.
  m_cv.notify_all();
}

std::vector<RecordingSink::Event> RecordingSink::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<Json> RecordingSink::of(const std::string& name) const {
  std::lock_guard lock(m_mutex);
  return of_locked(name);
}

// Callers must already hold m_mutex.
std::vector<Json> RecordingSink::of_locked(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& e : m_events) {
    if (e.name == name) out.push_back(e.payload);
  }
  return out;
}

size_t RecordingSink::size() const {
  std::lock_guard lock(m_mutex);
  return m_events.size();
}

void RecordingSink::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

bool RecordingSink::wait_until(const std::function<bool(const std::vector<Json>&)>& predicate,
                               std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(m_mutex);
  while (true) {
    // The predicate runs with m_mutex held, so it must not call this sink's locking methods, since
    // std::mutex cannot be locked twice by one thread.
    if (predicate(of_locked("pelora-event"))) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wakes on each new event or at the deadline, and the predicate is checked again either way.
    m_cv.wait_until(lock, deadline);
  }
}

bool RecordingSink::wait_for_type(const std::string& type, size_t count,
                                  std::chrono::milliseconds limit) const {
  return wait_until(
      [&](const std::vector<Json>& events) { return events_of_type(events, type).size() >= count; },
      limit);
}

std::vector<Json> events_of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> out;
  for (const auto& e : events) {
    if (e.value("type", "") == type) out.push_back(e);
  }
  return out;
}

}  // namespace peloryx::testing
