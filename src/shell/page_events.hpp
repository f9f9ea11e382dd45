#pragma once
// Native-to-page events: usable from any thread, delivered in order on the
// GUI thread by calling window.__PELORYX__.__dispatch(name, payload) with
// both passed as arguments. The last media, battery and wifi pelora-events
// and the last hardware-metrics payload are kept and replayed when the page
// says its listeners are attached.
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <mutex>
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

 private:
  void schedule_flush();
  void flush();
  void deliver(const std::string& name, const std::string& payload_json);

  std::mutex m_mutex;
  std::deque<std::pair<std::string, std::string>> m_queue;  // name, payload JSON
  bool m_flush_scheduled = false;
  std::map<std::string, std::pair<std::string, std::string>> m_kept;  // slot -> (name, payload)
  WebKitWebView* m_view = nullptr;                                   // GUI thread only
};

}  // namespace peloryx::shell
