// The floor the widget is measured against: a bare WebKitGTK window with the
// widget's look (transparent, undecorated, 580 x 228) showing a tiny page
// from a custom scheme, which makes one bridge call. Nothing else runs.
//
// With PELORYX_BENCH_TRACE set it writes the same two start-up marks as the
// widget: when the page was served and when the first bridge answer went out.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; background: transparent; color: #fff; font: 13px sans-serif; }
main { margin: 0 auto; width: 580px; height: 228px; border-radius: 18px; background: rgba(9, 10, 15, .92); }
</style></head><body><main id="out">…</main><script>
window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'hello' }))
  .then((text) => { document.getElementById('out').textContent = JSON.parse(text).value; });
</script></body></html>)HTML";

bool g_trace = false;
bool g_answered = false;

void mark(const char* what) {
  if (!g_trace) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(stderr, "[bench] %s %lld\n", what,
               static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
  std::fflush(stderr);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  mark("page-served");
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  (void)message;
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":"siap"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  if (!g_answered) {
    g_answered = true;
    mark("first-answer");
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_trace = g_getenv("PELORYX_BENCH_TRACE") != nullptr;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 580, 228);
  if (GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(window))) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
  }
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
