// The command bridge: the page's messages and their replies.
#include <atomic>
#include <mutex>

#include "contract/bridge_kinds.hpp"
#include "shell/bridge_invoke.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/html_scripts.hpp"
#include "shell/shell_impl.hpp"
#include "util/gui_thread.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {
namespace {

std::string reply_ok(const Json& value) {
  return dump_json(bridge_answer(core::CommandResult::success(value)));
}

std::string reply_error(const std::string& message) {
  return dump_json(bridge_answer(core::CommandResult::failure(message)));
}

// Where reply holders were released, for the check that every one goes on
// the GUI thread.
std::atomic<uint64_t> g_replies_released_on_gui{0};
std::atomic<uint64_t> g_replies_released_elsewhere{0};

}  // namespace

// One page message's reply: sent exactly once, on the GUI thread. If the
// holder goes away unanswered, the page still hears an error. It holds
// WebKit and JavaScriptCore references, so it is made, answered and
// released on the GUI thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)),
        m_context(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (m_reply) send(reply_error("Perintah berakhir tanpa jawaban"));
    (util::on_gui_thread() ? g_replies_released_on_gui : g_replies_released_elsewhere).fetch_add(1);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    if (!m_reply) return;
    const util::ObjectPtr<JSCValue> value(jsc_value_new_string(m_context.get(), text.c_str()));
    webkit_script_message_reply_return_value(m_reply, value.get());
    webkit_script_message_reply_unref(m_reply);
    m_reply = nullptr;
    static bool answered = false;
    if (!answered) {
      answered = true;
      bench_mark("first-answer");
    }
  }

 private:
  WebKitScriptMessageReply* m_reply;
  const util::ObjectPtr<JSCContext> m_context;
};

namespace {

// What a command's responder holds instead of the reply: copies of the
// responder live on worker threads and die there, so the reply itself only
// ever travels inside the job that the GUI thread runs and drops.
class ReplySlot {
 public:
  explicit ReplySlot(std::shared_ptr<PendingReply> reply) : m_reply(std::move(reply)) {}
  ~ReplySlot() {
    // Never answered: the reply still goes back to the GUI thread to die.
    if (m_reply) hand_over(std::move(m_reply), std::nullopt);
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void answer(std::string text) {
    std::shared_ptr<PendingReply> reply;
    {
      std::lock_guard lock(m_mutex);
      reply = std::move(m_reply);
    }
    if (reply) hand_over(std::move(reply), std::move(text));
  }

 private:
  static void hand_over(std::shared_ptr<PendingReply> reply, std::optional<std::string> text) {
    util::post_to_gui([reply = std::move(reply), text = std::move(text)]() mutable {
      if (text) reply->send(*text);
      reply.reset();
    });
  }

  std::mutex m_mutex;
  std::shared_ptr<PendingReply> m_reply;
};

}  // namespace

gboolean Shell::Impl::on_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  Json body;
  try {
    if (!jsc_value_is_string(message)) throw std::runtime_error("not text");
    gchar* text = jsc_value_to_string(message);
    std::string copy(text ? text : "");
    g_free(text);
    body = Json::parse(copy);
    if (!body.is_object()) throw std::runtime_error("not an object");
  } catch (const std::exception&) {
    pending->send(reply_error("Pesan tidak valid"));
    return TRUE;
  }
  const std::string kind = body.value("kind", std::string());
  if (kind == core::bridge::kInvoke) {
    self->invoke(body, pending);
  } else if (kind == core::bridge::kReady) {
    self->shell.m_events->replay();
    pending->send(reply_ok(nullptr));
    // A pointer that rested on the window before the page listened.
    self->tell_pointer_inside();
  } else if (kind == core::bridge::kHold) {
    const auto event = body.find("event");
    if (event == body.end() || !event->is_string()) {
      pending->send(reply_error("Nama event tidak valid"));
      return TRUE;
    }
    self->shell.m_events->hold(event->get<std::string>(), body.value("held", false));
    pending->send(reply_ok(nullptr));
  } else if (kind == core::bridge::kPainted) {
    self->growth.page_painted(body.value("width", -1), body.value("height", -1),
                              parse_opening_clip(body),
                              // true: a change of the window's size waits for
                              // this word, and a growth opens through the
                              // page's clip
                              [pending] { pending->send(reply_ok(true)); });
  } else if (kind == core::bridge::kClose) {
    pending->send(reply_ok(nullptr));
    gtk_window_close(self->shell.m_window);
  } else if (kind == core::bridge::kDialog) {
    const Json options = body.contains("options") ? body["options"] : Json::object();
    open_file_dialog(self->shell.m_window, options,
                     [pending](const Json& result) { pending->send(reply_ok(result)); });
  } else {
    pending->send(reply_error("Operasi tidak diizinkan: " + kind));
  }
  return TRUE;
}

void Shell::Impl::invoke(const Json& body, const std::shared_ptr<PendingReply>& pending) {
  // The responder may run, be copied and be dropped on any thread; the
  // reply goes out and is released on the GUI thread.
  auto slot = std::make_shared<ReplySlot>(pending);
  invoke_from_page(shell.m_options.commands, body, [slot](core::CommandResult result) {
    slot->answer(dump_json(bridge_answer(result)));
  });
}

Shell::ReplyReleases Shell::reply_releases() {
  return {g_replies_released_on_gui.load(), g_replies_released_elsewhere.load()};
}

std::vector<std::string> Shell::own_script_hashes() {
  return {sha256_source_expression(kBridgeScript)};
}

}  // namespace peloryx::shell
