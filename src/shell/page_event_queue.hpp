#pragma once
// Native-to-page events, kept the same way by both shells: usable from any
// thread, delivered in order on the GUI thread. The last media, battery and
// wifi pelora-events and the last hardware-metrics payload are kept and
// replayed when the page says its listeners are attached. The page may
// hold an event while no view of it shows: only its latest payload is kept,
// and it is delivered when the hold ends, so the page is not woken for what
// nobody sees. How an event reaches the page is the engine's: see deliver().
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/events.hpp"

namespace peloryx::shell {

class PageEventQueue : public core::EventSink, public std::enable_shared_from_this<PageEventQueue> {
 public:
  void emit(std::string_view event, const Json& payload) override;

  // GUI thread: the page attached its listeners; replay the kept payloads.
  void replay();
  // GUI thread: delivers what is queued now instead of at the next turn.
  void flush_now() { flush(); }
  // GUI thread: holds `event` or ends its hold (delivering the latest payload
  // that arrived meanwhile).
  void hold(const std::string& event, bool held);
  // GUI thread: a new page starts; it holds nothing yet and listens to
  // nothing until it says so again.
  void release_holds();
  // GUI thread: the current page has attached its listeners (replay() ran
  // since it started). Before that it has nothing to hear or to save.
  bool listening() const { return m_listening; }

 protected:
  // Runs `job` on the GUI thread, from any thread. From the GUI thread
  // itself it may run at once only when delivering runs no page script
  // inside the call.
  virtual void schedule(std::function<void()> job) = 0;
  // GUI thread: one event to the page; `payload_json` is JSON text. An event
  // the page is not ready for is dropped.
  virtual void deliver(const std::string& name, const std::string& payload_json) = 0;

 private:
  void schedule_flush();
  void flush();

  std::mutex m_mutex;
  std::deque<std::pair<std::string, std::string>> m_queue;  // name, payload JSON
  bool m_flush_scheduled = false;
  std::map<std::string, std::pair<std::string, std::string>> m_kept;  // slot -> (name, payload)
  std::map<std::string, std::optional<std::string>> m_held;  // event -> latest payload while held
  bool m_listening = false;                                  // GUI thread only
};

}  // namespace peloryx::shell
