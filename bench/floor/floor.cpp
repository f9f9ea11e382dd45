// The floor the widget is measured against: a bare WebKitGTK window with the
// widget's look (transparent, undecorated, at the top centre of the screen)
// showing a tiny page from a custom scheme, which makes one bridge call.
// Nothing else runs.
//
// It opens the way the widget does: it starts as a strip (190 x 34), and
// when the pointer enters it moves and grows to 580 x 228 in one step and
// the page draws the card's words; when the pointer leaves it shrinks back.
// Once the page has painted a new size it writes the same drawn line to the
// console as the widget (PELORYX_DRAWN {...}), so the bench checks both
// openings the same way.
//
// With PELORYX_BENCH_TRACE set it writes the same two start-up marks as the
// widget: when the page was served and when the first bridge answer went out.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kStripWidth = 190, kStripHeight = 34;
constexpr int kCardWidth = 580, kCardHeight = 228;

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: transparent; color: #fff; font: 13px sans-serif; overflow: hidden; }
main { box-sizing: border-box; width: 100%; height: 100%; padding: 8px 16px; border-radius: 0 0 17px 17px;
       background: rgba(9, 10, 15, .92); }
main.card { border-radius: 0 0 28px 28px; }
</style></head><body><main id="out">…</main><script>
const out = document.getElementById('out');
let word = '…';
const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
function draw() {
  const card = innerWidth >= 400;
  out.className = card ? 'card' : '';
  out.textContent = card ? 'Kartu terbuka: ' + word : word;
  const state = card ? 'expanded' : 'idle';
  frame().then(frame).then(() => console.info('PELORYX_DRAWN ' + JSON.stringify(
    { state, tab: '', width: innerWidth, height: innerHeight, at: Date.now() })));
}
addEventListener('resize', draw);
window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'hello' }))
  .then((text) => { word = JSON.parse(text).value; draw(); });
</script></body></html>)HTML";

bool g_trace = false;
bool g_answered = false;
GtkWidget* g_window = nullptr;
GtkWidget* g_view = nullptr;

void mark(const char* what) {
  if (!g_trace) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(
      stderr, "[bench] %s %lld\n", what,
      static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
  std::fflush(stderr);
}

void on_page(WebKitURISchemeRequest* request, gpointer) {
  mark("page-served");
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  (void)message;
  JSCValue* value =
      jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":"siap"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  if (!g_answered) {
    g_answered = true;
    mark("first-answer");
  }
  return TRUE;
}

// Like the widget: the view's size request sizes the window, and a shown
// window moves and resizes in one request, centred at the top.
void place(int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(g_window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  const int x = area.x + (area.width - width) / 2;
  gtk_widget_set_size_request(g_view, width, height);
  if (GdkWindow* window = gtk_widget_get_window(g_window);
      window && gtk_widget_get_mapped(g_window)) {
    gdk_window_move_resize(window, x, 0, width, height);
  }
  gtk_window_resize(GTK_WINDOW(g_window), width, height);
  gtk_window_move(GTK_WINDOW(g_window), x, 0);
}

gboolean on_enter(GtkWidget*, GdkEventCrossing* event, gpointer) {
  if (event->mode == GDK_CROSSING_NORMAL && event->detail != GDK_NOTIFY_INFERIOR)
    place(kCardWidth, kCardHeight);
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer) {
  if (event->mode != GDK_CROSSING_NORMAL || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  // A leave that GTK reports while the window grows under a pointer that
  // stays inside it is none.
  if (GdkWindow* window = gtk_widget_get_window(g_window)) {
    gint left = 0, top = 0;
    gdk_window_get_origin(window, &left, &top);
    const double x = event->x_root - left, y = event->y_root - top;
    if (x >= 0 && y >= 0 && x < gdk_window_get_width(window) && y < gdk_window_get_height(window))
      return FALSE;
  }
  place(kStripWidth, kStripHeight);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_trace = g_getenv("PELORYX_BENCH_TRACE") != nullptr;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("PELORYX_WEB_CONSOLE") != nullptr);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_view = GTK_WIDGET(view);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Floor");
  gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(g_window), kStripWidth, kStripHeight);
  if (GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(g_window))) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(g_window, visual);
  }
  gtk_widget_set_app_paintable(g_window, TRUE);
  gtk_container_add(GTK_CONTAINER(g_window), g_view);
  place(kStripWidth, kStripHeight);
  g_signal_connect(g_view, "enter-notify-event", G_CALLBACK(on_enter), nullptr);
  g_signal_connect(g_view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
