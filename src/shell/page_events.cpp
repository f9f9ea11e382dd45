#include "shell/page_events.hpp"

#include "util/gui_thread.hpp"

namespace peloryx::shell {

void PageEventSink::schedule(std::function<void()> job) {
  if (!util::on_gui_thread()) {
    util::post_to_gui(std::move(job));
    return;
  }
  // Keep emit() free of re-entrancy into page script from GUI callers.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* boxed = new std::function<void()>(std::move(job));
  g_source_set_callback(
      source,
      +[](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      boxed, +[](gpointer d) { delete static_cast<std::function<void()>*>(d); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

void PageEventSink::attach(WebKitWebView* view) {
  m_view = view;
}

void PageEventSink::deliver(const std::string& name, const std::string& payload_json) {
  if (!m_view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  // No callback: WebKit then sends no result back, which would make it build
  // a JavaScript context here for every event. An event the page is not
  // ready for is dropped.
  webkit_web_view_call_async_javascript_function(
      m_view, "const b = window.__PELORYX__; if (b) b.__dispatch(name, JSON.parse(payload));", -1,
      g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace peloryx::shell
