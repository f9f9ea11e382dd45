// The command bridge in WebView2: the page's messages (each with its request
// id) and their answers, files dropped on the window, and the page's save
// before the program ends.
#include <algorithm>
#include <atomic>

#include "contract/bridge_kinds.hpp"
#include "contract/event_names.hpp"
#include "shell/bridge_invoke.hpp"
#include "util/gui_thread.hpp"
#include "windows/gui_thread_windows.hpp"
#include "windows/wide_text.hpp"
#include "windows/webview/host_impl.hpp"

namespace peloryx::windows {
namespace {

// One command's answer: sent once, on the GUI thread, to the view that
// asked. If every copy of the responder goes away unanswered, the page
// still hears an error.
class PendingAnswer {
 public:
  PendingAnswer(std::weak_ptr<WebViewHost::Impl> host, uint64_t generation, Json id)
      : m_host(std::move(host)), m_generation(generation), m_id(std::move(id)) {}
  ~PendingAnswer() { send(core::CommandResult::failure("Perintah berakhir tanpa jawaban")); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Any thread.
  void send(core::CommandResult result) {
    if (m_sent.exchange(true)) return;
    util::post_to_gui(
        [host = m_host, generation = m_generation, id = m_id, result = std::move(result)] {
          if (auto self = host.lock()) self->answer(generation, id, result);
        });
  }

 private:
  std::weak_ptr<WebViewHost::Impl> m_host;
  uint64_t m_generation;
  Json m_id;
  std::atomic<bool> m_sent{false};
};

std::vector<std::string> dropped_paths(ICoreWebView2WebMessageReceivedEventArgs* args) {
  std::vector<std::string> paths;
  ComPtr<ICoreWebView2WebMessageReceivedEventArgs2> with_objects(
      ComPtr<ICoreWebView2WebMessageReceivedEventArgs>(args)
          .query<ICoreWebView2WebMessageReceivedEventArgs2>());
  ComPtr<ICoreWebView2ObjectCollectionView> objects;
  if (!with_objects || FAILED(with_objects->get_AdditionalObjects(objects.put())) || !objects)
    return paths;
  UINT32 count = 0;
  objects->get_Count(&count);
  for (UINT32 i = 0; i < count; ++i) {
    ComPtr<IUnknown> object;
    if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
    auto file = object.query<ICoreWebView2File>();
    LPWSTR path = nullptr;
    if (file && SUCCEEDED(file->get_Path(&path)) && path) {
      paths.push_back(take_engine_string(path));
    }
  }
  return paths;
}

int number_or(const Json& message, const char* key, int fallback) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number()) return fallback;
  return static_cast<int>(std::clamp(it->get<double>(), -1e6, 1e6));
}

}  // namespace

void WebViewHost::Impl::answer(uint64_t for_generation, const Json& id,
                               const core::CommandResult& result) {
  Json message = shell::bridge_answer(result);
  message["id"] = id;
  post_json(for_generation, dump_json(message));
}

HRESULT WebViewHost::Impl::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (!is_page_origin(take_engine_string(source))) return S_OK;  // only the page speaks
  LPWSTR text = nullptr;
  if (FAILED(args->get_WebMessageAsJson(&text))) return S_OK;
  Json message;
  try {
    message = Json::parse(take_engine_string(text));
  } catch (const Json::exception&) {
    return S_OK;
  }
  if (!message.is_object()) return S_OK;
  const auto kind_it = message.find("kind");
  const std::string kind =
      kind_it != message.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
  if (kind == core::bridge::kDrag) {
    on_drag(message, args);
    return S_OK;
  }
  if (kind == core::bridge::kAck) {
    if (const auto ack = message.find("ack"); ack != message.end() && ack->is_number_unsigned())
      finish_exit(ack->get<uint64_t>());
    return S_OK;
  }
  // Everything else asks for an answer, to the request's id.
  const auto id_it = message.find("id");
  if (id_it == message.end() || !id_it->is_number()) return S_OK;
  const Json id = *id_it;
  const uint64_t gen = generation;
  auto reply = [this, gen, &id](core::CommandResult result) { answer(gen, id, result); };
  if (kind == core::bridge::kInvoke) {
    auto pending = std::make_shared<PendingAnswer>(weak_from_this(), gen, id);
    shell::invoke_from_page(options.commands, message, [pending](core::CommandResult result) {
      pending->send(std::move(result));
    });
  } else if (kind == core::bridge::kReady) {
    page_ready = true;
    options.events->replay();
    reply(core::CommandResult::success(nullptr));
  } else if (kind == core::bridge::kHold) {
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
      reply(core::CommandResult::failure("Nama event tidak valid"));
      return S_OK;
    }
    const auto held = message.find("held");
    options.events->hold(event->get<std::string>(),
                         held != message.end() && held->is_boolean() && held->get<bool>());
    reply(core::CommandResult::success(nullptr));
  } else if (kind == core::bridge::kPainted) {
    // The window grows at once here: nothing waits for the page's paint.
    reply(core::CommandResult::success(nullptr));
  } else if (kind == core::bridge::kClose) {
    reply(core::CommandResult::success(nullptr));
    options.close_window();
  } else if (kind == core::bridge::kDialog) {
    const Json dialog_options = message.contains("options") ? message["options"] : Json::object();
    // A modal dialog runs a message loop of its own: never inside the
    // engine's event handler (the SDK does not support re-entering it), so
    // it is shown from the window's loop once this handler has returned.
    std::weak_ptr<Impl> weak = weak_from_this();
    post_to_gui_later([weak, gen, id, dialog_options] {
      auto self = weak.lock();
      if (!self || self->generation != gen) return;
      self->options.open_dialog(dialog_options, [weak, gen, id](const Json& chosen) {
        if (auto self = weak.lock()) self->answer(gen, id, core::CommandResult::success(chosen));
      });
    });
  } else {
    reply(core::CommandResult::failure("Operasi tidak diizinkan: " + kind));
  }
  return S_OK;
}

// --- files dragged over the window --------------------------------------------

void WebViewHost::Impl::emit_window_event(const char* name, core::WindowEvent::Kind kind,
                                          bool with_paths) {
  Json payload;
  if (kind == core::WindowEvent::Kind::DragLeave) {
    payload = nullptr;
  } else {
    if (with_paths) payload["paths"] = drag_paths;
    payload["position"] = {{"x", drag_x}, {"y", drag_y}};
  }
  options.events->emit(name, payload);
  if (options.window_events) {
    core::WindowEvent event{kind, with_paths ? drag_paths : std::vector<std::string>{}};
    options.window_events(event);
  }
}

// The page forwards the window's drag events (its positions already in
// physical pixels); the dropped files come with the drop. The page cannot
// read the paths before the drop, so enter carries none.
void WebViewHost::Impl::on_drag(const Json& message,
                                ICoreWebView2WebMessageReceivedEventArgs* args) {
  const auto type_it = message.find("type");
  const std::string type =
      type_it != message.end() && type_it->is_string() ? type_it->get<std::string>() : "";
  drag_x = number_or(message, "x", drag_x);
  drag_y = number_or(message, "y", drag_y);
  using Kind = core::WindowEvent::Kind;
  if (type == "enter" || (type == "over" && !drag_active)) {
    drag_active = true;
    drag_paths.clear();
    emit_window_event(core::event::kWindowDragEnter, Kind::DragEnter, true);
  } else if (type == "over") {
    emit_window_event(core::event::kWindowDragOver, Kind::DragOver, false);
  } else if (type == "leave") {
    if (!drag_active) return;
    drag_active = false;
    emit_window_event(core::event::kWindowDragLeave, Kind::DragLeave, false);
  } else if (type == "drop") {
    drag_active = false;
    drag_paths = dropped_paths(args);
    emit_window_event(core::event::kWindowDragDrop, Kind::DragDrop, true);
  }
}

// --- the page's save before exit ----------------------------------------------

void WebViewHost::Impl::save_page(std::function<void()> done, std::chrono::milliseconds limit) {
  // Before its listeners are attached the page holds nothing to save.
  if (!view || !page_ready) {
    done();
    return;
  }
  const uint64_t id = ++last_exit;
  exits[id].done = std::move(done);
  std::weak_ptr<Impl> weak = weak_from_this();
  const uint64_t timer = options.timers.start(static_cast<uint32_t>(limit.count()), [weak, id] {
    if (auto self = weak.lock()) {
      if (auto it = self->exits.find(id); it != self->exits.end()) it->second.timer = 0;
      self->finish_exit(id);
    }
  });
  if (auto it = exits.find(id); it != exits.end()) it->second.timer = timer;
  options.events->flush_now();  // events still queued reach the page first
  post_json(generation,
            "{\"event\":\"pelora-exit\",\"payload\":null,\"ack\":" + std::to_string(id) + "}");
}

void WebViewHost::Impl::finish_exit(uint64_t id) {
  const auto it = exits.find(id);
  if (it == exits.end()) return;
  ExitWait wait = std::move(it->second);
  exits.erase(it);
  if (wait.timer) options.timers.cancel(wait.timer);
  if (wait.done) wait.done();
}

void WebViewHost::Impl::finish_all_exits() {
  while (!exits.empty()) finish_exit(exits.begin()->first);
}

}  // namespace peloryx::windows
