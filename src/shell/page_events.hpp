#pragma once
// Native-to-page events: usable from any thread, delivered in order on the
// GUI thread by calling window.__PELORYX__.__dispatch(name, payload) with
// both passed as arguments. The last media, battery and wifi pelora-events
// and the last hardware-metrics payload are kept and replayed when the page
// says its listeners are attached. The page may hold an event while no view
// of it shows: only its latest payload is kept, and it is delivered when the
// hold ends, so the page is not woken for what nobody sees. An event that
// replaces a record of the page and is sent on a cadence whether or not it
// changed (the scheduler's prayer times) reaches the page only when its
// payload differs from the last one the page was sent.
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/events.hpp"

namespace peloryx::shell {

class PageEventSink : public core::EventSink, public std::enable_shared_from_this<PageEventSink> {
 public:
  void emit(std::string_view event, const Json& payload) override;

  // GUI thread: the view that receives events (nullptr detaches).
  void attach(WebKitWebView* view);
  // GUI thread: the page attached its listeners; replay the kept payloads.
  void replay();
  // GUI thread: delivers what is queued now instead of at the next turn.
  void flush_now() { flush(); }
  // GUI thread: holds `event` or ends its hold (delivering the latest payload
  // that arrived meanwhile).
  void hold(const std::string& event, bool held);
  // GUI thread: a new page starts; it holds nothing yet.
  void release_holds();

 private:
  void schedule_flush();
  void flush();
  void deliver(const std::string& name, const std::string& payload_json);

  std::mutex m_mutex;
  std::deque<std::pair<std::string, std::string>> m_queue;  // name, payload JSON
  bool m_flush_scheduled = false;
  std::map<std::string, std::pair<std::string, std::string>> m_kept;  // slot -> (name, payload)
  std::map<std::string, std::optional<std::string>> m_held;  // event -> latest payload while held
  std::map<std::string, std::string> m_sent;  // cadence event -> last payload sent to this page
  WebKitWebView* m_view = nullptr;            // GUI thread only
};

}  // namespace peloryx::shell
