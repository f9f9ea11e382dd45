/*
 * Queues events for the page and batches them into one scheduled flush, keeping the last payload
 * of some kinds for a page that attaches later. emit serialises the payload and records replayable
 * kinds in m_kept. It then either overwrites a held event's pending value or appends the event to
 * the queue. flush swaps the queue out under the mutex and delivers outside it, and replay flushes
 * before resending the kept payloads.
 */
#include "shell/page_event_queue.hpp"

#include <vector>

#include "contract/event_names.hpp"

namespace peloryx::shell {
namespace {

// Events whose last payload the page needs even when it attached late.
std::optional<std::string> replay_slot(std::string_view event, const Json& payload) {
  namespace kinds = core::event::pelora_event;
  // Pelora events are keyed by name plus ':' and their type, so each of those types keeps its own
  // last payload.
  if (event == core::event::kHardwareMetrics) return std::string(event);
  if (event == core::event::kPeloraEvent && payload.is_object()) {
    const auto it = payload.find(kinds::kTypeKey);
    if (it != payload.end() && it->is_string()) {
      const auto& type = it->get_ref<const std::string&>();
      if (type == kinds::kMedia || type == kinds::kBattery || type == kinds::kWifi)
        return std::string(event) + ":" + type;
    }
  }
  return std::nullopt;
}

}  // namespace

void PageEventQueue::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  std::string text = dump_json(payload);
  {
    std::lock_guard lock(m_mutex);
    if (auto slot = replay_slot(event, payload)) m_kept[*slot] = {name, text};
    // While an event is held, only its newest payload is kept and nothing is queued.
    if (auto held = m_held.find(name); held != m_held.end()) {
      held->second = std::move(text);
      return;
    }
    m_queue.emplace_back(std::move(name), std::move(text));
  }
  schedule_flush();
}

void PageEventQueue::hold(const std::string& event, bool held) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_held.find(event);
    if (held) {
      // Holding twice keeps the first entry and its pending payload.
      if (it == m_held.end()) m_held.emplace(event, std::nullopt);
      return;
    }
    if (it == m_held.end()) return;
    std::optional<std::string> latest = std::move(it->second);
    m_held.erase(it);
    // Releasing a hold that saw no event queues nothing.
    if (!latest) return;
    m_queue.emplace_back(event, std::move(*latest));
  }
  schedule_flush();
}

void PageEventQueue::release_holds() {
  m_listening = false;
  std::lock_guard lock(m_mutex);
  m_held.clear();  // the kept payloads reach the new page with the replay
}

void PageEventQueue::schedule_flush() {
  {
    std::lock_guard lock(m_mutex);
    // Only one flush is outstanding at a time; later emits join its batch.
    if (m_flush_scheduled) return;
    m_flush_scheduled = true;
  }
  std::weak_ptr<PageEventQueue> weak = weak_from_this();
  // The weak pointer lets a queue that is gone before the callback runs skip the flush.
  schedule([weak] {
    if (auto self = weak.lock()) self->flush();
  });
}

void PageEventQueue::flush() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_queue);
    m_flush_scheduled = false;
  }
  for (const auto& [name, payload] : batch) deliver(name, payload);
}

void PageEventQueue::replay() {
  m_listening = true;
  std::vector<std::pair<std::string, std::string>> kept;
  {
    std::lock_guard lock(m_mutex);
    for (const char* slot :
         {"pelora-event:media", "pelora-event:battery", "pelora-event:wifi", "hardware-metrics"}) {
      if (auto it = m_kept.find(slot); it != m_kept.end()) kept.push_back(it->second);
    }
  }
  flush();  // anything queued goes first, so a replay never overtakes a newer event
  for (const auto& [name, payload] : kept) deliver(name, payload);
}

}  // namespace peloryx::shell
