#pragma once
// Native-to-page events in WebKit (the bookkeeping is PageEventQueue's):
// delivered by calling window.__PELORYX__.__dispatch(name, payload) with
// both passed as arguments.
#include <webkit2/webkit2.h>

#include "shell/page_event_queue.hpp"

namespace peloryx::shell {

class PageEventSink : public PageEventQueue {
 public:
  // GUI thread: the view that receives events (nullptr detaches).
  void attach(WebKitWebView* view);

 protected:
  void schedule(std::function<void()> job) override;
  void deliver(const std::string& name, const std::string& payload_json) override;

 private:
  WebKitWebView* m_view = nullptr;  // GUI thread only
};

}  // namespace peloryx::shell
