#include "shell/page_events.hpp"

#include "contract/event_names.hpp"
#include "util/gui_thread.hpp"

namespace peloryx::shell {
namespace {

// Events whose last payload the page needs even when it attached late.
std::optional<std::string> replay_slot(std::string_view event, const Json& payload) {
  if (event == "hardware-metrics") return std::string("hardware-metrics");
  if (event == "pelora-event" && payload.is_object()) {
    const auto it = payload.find("type");
    if (it != payload.end() && it->is_string()) {
      const auto& type = it->get_ref<const std::string&>();
      if (type == "media" || type == "battery" || type == "wifi") return "pelora-event:" + type;
    }
  }
  return std::nullopt;
}

// Events sent on a cadence whether or not anything changed, each replacing
// a record of the page: a repeat would wake the page to change nothing.
bool sent_on_cadence(std::string_view event) {
  return event == core::event::kPeloraPrayerUpdate;
}

}  // namespace

void PageEventSink::emit(std::string_view event, const Json& payload) {
  std::string name(event);
  std::string text = dump_json(payload);
  {
    std::lock_guard lock(m_mutex);
    if (auto slot = replay_slot(event, payload)) m_kept[*slot] = {name, text};
    if (sent_on_cadence(event)) {
      auto [last, fresh] = m_sent.try_emplace(name, text);
      if (!fresh && last->second == text) return;
      last->second = text;
    }
    if (auto held = m_held.find(name); held != m_held.end()) {
      held->second = std::move(text);
      return;
    }
    m_queue.emplace_back(std::move(name), std::move(text));
  }
  schedule_flush();
}

void PageEventSink::hold(const std::string& event, bool held) {
  {
    std::lock_guard lock(m_mutex);
    auto it = m_held.find(event);
    if (held) {
      if (it == m_held.end()) m_held.emplace(event, std::nullopt);
      return;
    }
    if (it == m_held.end()) return;
    std::optional<std::string> latest = std::move(it->second);
    m_held.erase(it);
    if (!latest) return;
    m_queue.emplace_back(event, std::move(*latest));
  }
  schedule_flush();
}

void PageEventSink::release_holds() {
  std::lock_guard lock(m_mutex);
  m_held.clear();  // the kept payloads reach the new page with the replay
  m_sent.clear();
}

void PageEventSink::schedule_flush() {
  {
    std::lock_guard lock(m_mutex);
    if (m_flush_scheduled) return;
    m_flush_scheduled = true;
  }
  std::weak_ptr<PageEventSink> weak = weak_from_this();
  auto job = [weak] {
    if (auto self = weak.lock()) self->flush();
  };
  if (util::on_gui_thread()) {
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
  } else {
    util::post_to_gui(std::move(job));
  }
}

void PageEventSink::flush() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_queue);
    m_flush_scheduled = false;
  }
  for (const auto& [name, payload] : batch) deliver(name, payload);
}

void PageEventSink::attach(WebKitWebView* view) {
  m_view = view;
}

void PageEventSink::replay() {
  std::vector<std::pair<std::string, std::string>> kept;
  {
    std::lock_guard lock(m_mutex);
    m_sent.clear();  // what was sent before the listeners were attached was dropped
    for (const char* slot :
         {"pelora-event:media", "pelora-event:battery", "pelora-event:wifi", "hardware-metrics"}) {
      if (auto it = m_kept.find(slot); it != m_kept.end()) kept.push_back(it->second);
    }
  }
  flush();  // anything queued goes first, so a replay never overtakes a newer event
  for (const auto& [name, payload] : kept) deliver(name, payload);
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
