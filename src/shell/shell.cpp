#include "shell/shell.hpp"

#include <libsoup/soup.h>
#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/lifecycle.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "util/gui_thread.hpp"
#include "shell/html_scripts.hpp"
#include "shell/opener.hpp"
#include "shell/page_reload.hpp"
#include "shell/page_server.hpp"

namespace peloryx::shell {
namespace {

constexpr const char* kPageScheme = "peloryx";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kPageOrigin = "peloryx://localhost";
constexpr const char* kHandlerName = "peloryx";

// The window's own look: no background, frame or shadow of its own.
constexpr const char* kTransparentCss =
    "window, window.background, decoration { background-color: transparent; box-shadow: none; border: none; "
    "margin: 0; padding: 0; }";

// The newest shell: closing its window ends the program.
Shell* g_current = nullptr;

// Start-up marks for the side-by-side bench (PELORYX_BENCH_TRACE): when the
// page was served and when the first bridge answer went out, on the
// monotonic clock.
void bench_mark(const char* what) {
  static const bool enabled = g_getenv("PELORYX_BENCH_TRACE") != nullptr;
  if (!enabled) return;
  std::fprintf(stderr, "[bench] %s %lld\n", what, static_cast<long long>(g_get_monotonic_time()) * 1000LL);
  std::fflush(stderr);
}

std::string reply_ok(const Json& value) {
  Json answer;
  answer["ok"] = true;
  answer["value"] = value;
  return dump_json(answer);
}

std::string reply_error(const std::string& message) {
  Json answer;
  answer["ok"] = false;
  answer["error"] = message;
  return dump_json(answer);
}

// Where reply holders were released, for the check that every one goes on
// the GUI thread.
std::atomic<uint64_t> g_replies_released_on_gui{0};
std::atomic<uint64_t> g_replies_released_elsewhere{0};

// One page message's reply: sent exactly once, on the GUI thread. If the
// holder goes away unanswered, the page still hears an error. It holds
// WebKit and JavaScriptCore references, so it is made, answered and
// released on the GUI thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : m_reply(webkit_script_message_reply_ref(reply)), m_context(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (m_reply) send(reply_error("Perintah berakhir tanpa jawaban"));
    g_object_unref(m_context);
    (util::on_gui_thread() ? g_replies_released_on_gui : g_replies_released_elsewhere).fetch_add(1);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    if (!m_reply) return;
    JSCValue* value = jsc_value_new_string(m_context, text.c_str());
    webkit_script_message_reply_return_value(m_reply, value);
    g_object_unref(value);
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
  JSCContext* m_context;
};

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

void finish_with(WebKitURISchemeRequest* request, int status, std::string body, const std::string& media_type,
                 const std::vector<std::pair<std::string, std::string>>& extra_headers) {
  const gsize length = body.size();
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             +[](gpointer d) { delete static_cast<std::string*>(d); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // Once headers are set the content type must travel among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!media_type.empty()) soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  for (const auto& [name, value] : extra_headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool is_own_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  const std::string_view origin(kPageOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/' ||
                                   u[origin.size()] == '?' || u[origin.size()] == '#');
}

std::vector<std::string> uri_list_paths(const gchar* const* uris) {
  std::vector<std::string> paths;
  for (size_t i = 0; uris && uris[i]; ++i) {
    if (gchar* path = g_filename_from_uri(uris[i], nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

// The window icon: the page's own icon at 32 x 32.
GdkPixbuf* load_window_icon(const AssetTable& assets) {
  const auto png = assets.lookup("/favicon.png");
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

// Sets the window's shapes anew, which tells every drag source that the
// shape changed. The region is larger than any window, so neither input nor
// drawing is ever clipped. Drag sources cache a window's shape and apply it
// to the window's latest position: the default shape is the window's old
// size, so for a moment after the strip grows and moves left, the pointer
// would fall outside it, and a drop let go then is lost. A shape larger than
// any size is never stale.
void refresh_input_shape(GdkWindow* window) {
  const cairo_rectangle_int_t everything{0, 0, 32767, 32767};
  cairo_region_t* region = cairo_region_create_rectangle(&everything);
  gdk_window_shape_combine_region(window, region, 0, 0);
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
}

// Where the X server honours it, the picture a window keeps when it is
// resized stays at the top centre instead of the top left: the strip grows
// from its middle, so until GTK draws the new size the old picture stays
// where it was on screen.
void keep_contents_at_top_centre(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  XSetWindowAttributes attributes{};
  attributes.bit_gravity = NorthGravity;
  XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), CWBitGravity, &attributes);
#else
  (void)widget;
#endif
}

// Right behind the request that moves and grows the window, before GTK has
// heard of the new size, paints the window's last picture where it was on
// screen (dx, dy from the window's new corner) and clears the rest. X keeps
// a resized window's old picture at its top-left corner, and a compositing
// manager shows that until GTK draws: the strip would flash beside its place.
void repaint_in_place(GdkWindow* window, cairo_surface_t* picture, int width, int height, int dx, int dy) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_WINDOW(window) || !picture) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  GdkVisual* visual = gdk_window_get_visual(window);
  cairo_surface_t* target =
      cairo_xlib_surface_create(display, GDK_WINDOW_XID(window), gdk_x11_visual_get_xvisual(visual), width, height);
  cairo_t* cr = cairo_create(target);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_surface(cr, picture, dx, dy);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  XFlush(display);
#else
  (void)window, (void)picture, (void)width, (void)height, (void)dx, (void)dy;
#endif
}

// How long a growing window waits for the page to say it has painted its
// new size before it grows anyway (a page that never answers).
constexpr guint kGrowthWaitMs = 1500;

}  // namespace

struct Shell::Impl {
  Shell& shell;
  std::vector<std::string> shell_hashes = own_script_hashes();
  // Drag-and-drop state of the current drag.
  bool drag_active = false;
  bool drop_pending = false;
  guint leave_source = 0;
  std::vector<std::string> drag_paths;
  gint drag_x = 0, drag_y = 0;
  // The window size the input shape was last set for.
  gint shape_width = -1, shape_height = -1;

  // Reloads after the web process ended.
  PageReloadPolicy reloads;
  guint reload_source = 0;

  // A larger window waits until the page has painted its new size: the view
  // takes that size at once, placed in the old window where it will lie on
  // screen once the window has grown, and the window keeps its last picture
  // meanwhile. The window grows when the page says it has painted (or after
  // kGrowthWaitMs), so its first picture at the new size is the page's.
  // Only a page that tells when it has painted is waited for: it says so
  // once after loading.
  bool page_tells_paint = false;
  struct Growth {
    int x, y, width, height;  // the window's place to come
    int dx, dy;               // the view's offset in the window meanwhile
  };
  std::optional<Growth> growth;
  guint growth_timer = 0;

  explicit Impl(Shell& s) : shell(s) {}
  ~Impl() {
    if (leave_source) g_source_remove(leave_source);
    if (reload_source) g_source_remove(reload_source);
    if (growth_timer) g_source_remove(growth_timer);
    if (kept_picture) cairo_surface_destroy(kept_picture);
  }

  void hold_growth(const Growth& g) {
    // The window keeps showing its last picture (the strip in its place)
    // until it grows: GTK would draw the view's old, smaller picture at the
    // view's new origin meanwhile.
    if (!growth) keep_picture();
    growth = g;
    bench_mark("growth-held");
    if (!growth_timer) {
      growth_timer = g_timeout_add(
          kGrowthWaitMs,
          +[](gpointer d) -> gboolean {
            auto* self = static_cast<Impl*>(d);
            self->growth_timer = 0;
            bench_mark("growth-unpainted");
            self->commit_growth();
            return G_SOURCE_REMOVE;
          },
          this);
    }
    place_held_view();
  }

  // GTK gives the view the window's size at every layout; while a growth
  // waits, the view keeps its coming size and place.
  void place_held_view() {
    if (!growth) return;
    GtkAllocation area{growth->dx, growth->dy, growth->width, growth->height};
    gtk_widget_size_allocate(GTK_WIDGET(shell.m_view), &area);
  }

  static void on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
    static_cast<Impl*>(data)->place_held_view();
  }

  // The window's picture before a growth, shown until the window grows.
  cairo_surface_t* kept_picture = nullptr;

  void keep_picture() {
    GtkWidget* window = GTK_WIDGET(shell.m_window);
    const int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    if (kept_picture) cairo_surface_destroy(kept_picture);
    kept_picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(kept_picture);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
  }

  static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->growth || !self->kept_picture) return FALSE;
    // The view still draws its newest picture, where it is not seen: WebKit
    // makes its next frame only once the last one has been drawn.
    cairo_surface_t* scratch = cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR_ALPHA, 1, 1);
    cairo_t* unseen = cairo_create(scratch);
    gtk_container_propagate_draw(GTK_CONTAINER(window), GTK_WIDGET(self->shell.m_view), unseen);
    cairo_destroy(unseen);
    cairo_surface_destroy(scratch);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->kept_picture, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
  }

  void drop_growth() {
    // The view goes back to the window's size and place.
    if (growth) gtk_widget_queue_resize(GTK_WIDGET(shell.m_view));
    if (kept_picture) cairo_surface_destroy(kept_picture);
    kept_picture = nullptr;
    growth.reset();
    if (growth_timer) g_source_remove(growth_timer);
    growth_timer = 0;
  }

  void commit_growth() {
    if (!growth) return;
    const Growth g = *growth;
    shell.place_window(g.x, g.y, g.width, g.height);
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.m_window))) {
      repaint_in_place(window, kept_picture, g.width, g.height, -g.dx, -g.dy);
    }
    drop_growth();
  }

  // The page has painted a frame of this size.
  void on_page_painted(int width, int height) {
    page_tells_paint = true;
    bench_mark("page-painted");
    if (growth && growth->width == width && growth->height == height) commit_growth();
  }

  // --- web process --------------------------------------------------------
  // The page lives in a separate process that can crash, be killed by the
  // out-of-memory killer or end with the bus. Without it the window stays
  // blank, so the page is loaded again; on its "ready" the kept events are
  // replayed, as at start.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // our own doing
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "melebihi batas memori" : "berhenti tiba-tiba";
    if (self->reload_source) return;
    const auto delay = self->reloads.on_terminated(g_get_monotonic_time());
    if (!delay) {
      std::fprintf(stderr, "[Peloryx] Proses web %s; halaman sudah %d kali dimuat ulang, tidak dicoba lagi\n", why,
                   self->reloads.attempts());
      return;
    }
    std::fprintf(stderr, "[Peloryx] Proses web %s; halaman dimuat ulang dalam %u ms (percobaan %d dari %d)\n", why,
                 *delay, self->reloads.attempts(), PageReloadPolicy::kMaxAttempts);
    self->reload_source = g_timeout_add(
        *delay,
        +[](gpointer d) -> gboolean {
          auto* s = static_cast<Impl*>(d);
          s->reload_source = 0;
          s->reloads.on_reloaded(g_get_monotonic_time());
          s->shell.load_page();
          return G_SOURCE_REMOVE;
        },
        self);
  }

  void emit_window_event(const char* name, core::WindowEvent::Kind kind, bool with_paths) {
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(shell.m_view));
    Json payload;
    if (kind == core::WindowEvent::Kind::DragLeave) {
      payload = nullptr;
    } else {
      if (with_paths) payload["paths"] = drag_paths;
      payload["position"] = {{"x", drag_x * scale}, {"y", drag_y * scale}};
    }
    shell.m_events->emit(name, payload);
    if (shell.m_options.window_events) {
      core::WindowEvent event{kind, with_paths ? drag_paths : std::vector<std::string>{}};
      shell.m_options.window_events(event);
    }
  }

  // --- page scheme -------------------------------------------------------
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).ends_with(".html")) bench_mark("page-served");
    const auto& ctx = *self->shell.m_options.context;
    auto response = serve_page_request(*ctx.assets, ctx.config, path ? path : "", self->shell_hashes);
    if (!response) {
      finish_error(request, "Berkas halaman tidak ditemukan");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (response->security_policy) headers.emplace_back("Content-Security-Policy", *response->security_policy);
    finish_with(request, 200, std::move(response->body), response->media_type, headers);
  }

  // --- asset scheme (local files) -----------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<std::string_view> range;
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range_text = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
    if (range_text) range = range_text;
    LocalFileResponse file = serve_local_file(self->shell.m_scope, path ? path : "", range);
    if (file.status == 403 || file.status == 404) {
      finish_error(request, "Berkas di luar cakupan atau tidak ada");
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
    if (file.content_range) headers.emplace_back("Content-Range", *file.content_range);
    finish_with(request, file.status, std::move(file.body), file.media_type, headers);
  }

  // --- bridge ---------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data) {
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
    if (kind == "invoke") {
      self->invoke(body, pending);
    } else if (kind == "ready") {
      self->shell.m_events->replay();
      pending->send(reply_ok(nullptr));
    } else if (kind == "hold") {
      const auto event = body.find("event");
      if (event == body.end() || !event->is_string()) {
        pending->send(reply_error("Nama event tidak valid"));
        return TRUE;
      }
      self->shell.m_events->hold(event->get<std::string>(), body.value("held", false));
      pending->send(reply_ok(nullptr));
    } else if (kind == "painted") {
      self->on_page_painted(body.value("width", -1), body.value("height", -1));
      pending->send(reply_ok(nullptr));
    } else if (kind == "close") {
      pending->send(reply_ok(nullptr));
      gtk_window_close(self->shell.m_window);
    } else if (kind == "dialog") {
      const Json options = body.contains("options") ? body["options"] : Json::object();
      open_file_dialog(self->shell.m_window, options, [pending](const Json& result) { pending->send(reply_ok(result)); });
    } else {
      pending->send(reply_error("Operasi tidak diizinkan: " + kind));
    }
    return TRUE;
  }

  void invoke(const Json& body, const std::shared_ptr<PendingReply>& pending) {
    const auto cmd_it = body.find("cmd");
    if (cmd_it == body.end() || !cmd_it->is_string()) {
      pending->send(reply_error("Nama perintah tidak valid"));
      return;
    }
    const std::string cmd = cmd_it->get<std::string>();
    Json args = body.contains("args") ? body["args"] : Json::object();
    if (args.is_null()) args = Json::object();
    core::CommandTable* commands = shell.m_options.commands;
    // The responder may run, be copied and be dropped on any thread; the
    // reply goes out and is released on the GUI thread.
    auto slot = std::make_shared<ReplySlot>(pending);
    auto respond = [slot](core::CommandResult result) {
      slot->answer(result.ok ? reply_ok(result.value) : reply_error(result.error));
    };
    bool taken = false;
    try {
      taken = commands && commands->handle_invoke(cmd, std::move(args), respond);
    } catch (const std::exception& e) {
      pending->send(reply_error(e.what()));
      return;
    }
    if (!taken) pending->send(reply_error("Command " + cmd + " not found"));
  }

  // --- navigation -----------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const guint button = webkit_navigation_action_get_mouse_button(action);
    const guint mods = webkit_navigation_action_get_modifiers(action);
    const bool plain_button = button == 1 && !(mods & (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link asking for a new window opens outside; nothing opens inside.
      if (link && plain_button && uri) open_url_outside(self->shell.config().open_url_forms, uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (is_own_origin(uri)) return FALSE;
    if (link && plain_button && (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) && uri) {
      open_url_outside(self->shell.config().open_url_forms, uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    return show_script_dialog(self->shell.m_window, dialog) ? TRUE : FALSE;
  }

  // --- drag and drop ------------------------------------------------------
  void request_drag_data(GdkDragContext* context, guint time) {
    GtkWidget* widget = GTK_WIDGET(shell.m_view);
    GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
    if (target == GDK_NONE) target = gdk_atom_intern_static_string("text/uri-list");
    gtk_drag_get_data(widget, context, target, time);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->leave_source) {  // the leave that GTK sends before a drop, or a re-entry
      g_source_remove(self->leave_source);
      self->leave_source = 0;
    }
    self->drag_x = x;
    self->drag_y = y;
    if (!self->drag_active) {
      self->drag_active = true;
      self->drag_paths.clear();
      self->request_drag_data(context, time);  // enter goes out with the paths
    } else {
      self->emit_window_event("window-drag-over", core::WindowEvent::Kind::DragOver, false);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!self->drag_active || self->leave_source) return;
    // GTK sends a leave right before a drop: wait one turn to tell them apart.
    self->leave_source = g_timeout_add(
        50,
        +[](gpointer d) -> gboolean {
          auto* s = static_cast<Impl*>(d);
          s->leave_source = 0;
          if (s->drag_active && !s->drop_pending) {
            s->drag_active = false;
            s->emit_window_event("window-drag-leave", core::WindowEvent::Kind::DragLeave, false);
          }
          return G_SOURCE_REMOVE;
        },
        self);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->leave_source) {
      g_source_remove(self->leave_source);
      self->leave_source = 0;
    }
    self->drag_x = x;
    self->drag_y = y;
    self->drop_pending = true;
    self->request_drag_data(context, time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    gchar** uris = gtk_selection_data_get_uris(selection);
    std::vector<std::string> paths = uri_list_paths(uris);
    g_strfreev(uris);
    self->drag_x = x;
    self->drag_y = y;
    if (self->drop_pending) {
      self->drop_pending = false;
      self->drag_active = false;
      self->drag_paths = std::move(paths);
      self->emit_window_event("window-drag-drop", core::WindowEvent::Kind::DragDrop, true);
      gtk_drag_finish(context, TRUE, FALSE, time);
    } else {
      self->drag_paths = std::move(paths);
      self->emit_window_event("window-drag-enter", core::WindowEvent::Kind::DragEnter, true);
    }
    g_signal_stop_emission_by_name(self->shell.m_view, "drag-data-received");
  }

  // Drag sources on X11 (GTK among them) cache each window's shape when a
  // drag first passes over it and drop the cache only on a shape change, not
  // on a resize. The strip grows under a drag, so without a fresh shape the
  // source keeps seeing the old small one, leaves us and never drops.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->width == self->shape_width && event->height == self->shape_height) return FALSE;
    self->shape_width = event->width;
    self->shape_height = event->height;
    if (GdkWindow* window = gtk_widget_get_window(widget)) refresh_input_shape(window);
    return FALSE;
  }

  // WebKit tells the page that the pointer left only through the element it
  // last saw under the pointer. When that element has been replaced since
  // (the glance by the card as it opens, a page loaded again) and the pointer
  // did not move in between, the page never hears of the leave and the card
  // stays open. The window's own crossing is the sure sign; the page takes it
  // as the pointer leaving the card.
  static gboolean on_pointer_leave(GtkWidget* view, GdkEventCrossing* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event->mode != GDK_CROSSING_NORMAL || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    // Right after the strip grows, the view is smaller than its window for
    // a moment and the pointer "leaves" it while still over the window.
    if (GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(view))) {
      gint left = 0, top = 0;
      gdk_window_get_origin(window, &left, &top);
      const double x = event->x_root - left, y = event->y_root - top;
      if (x >= 0 && y >= 0 && x < gdk_window_get_width(window) && y < gdk_window_get_height(window)) return FALSE;
    }
    self->shell.m_events->emit("window-pointer-leave", nullptr);
    return FALSE;
  }

  // A drag the window starts (a shelf file dragged out) takes the pointer
  // from the web view while its button is down, so the page never sees the
  // button come up nor the pointer leave: it keeps its hover look, does not
  // collapse, and takes the next press for a second one. Tell it now.
  static void on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GtkWidget* view = GTK_WIDGET(self->shell.m_view);
    GdkWindow* window = gtk_widget_get_window(view);
    if (!window) return;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    if (!pointer) return;
    gint x = 0, y = 0, root_x = 0, root_y = 0;
    GdkModifierType mask{};
    gdk_window_get_device_position(window, pointer, &x, &y, &mask);
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    const guint32 time = gtk_get_current_event_time();

    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(window));
    release->button.send_event = TRUE;
    release->button.time = time;
    release->button.x = x;
    release->button.y = y;
    release->button.x_root = root_x;
    release->button.y_root = root_y;
    release->button.state = static_cast<guint>(mask) | GDK_BUTTON1_MASK;
    release->button.button = 1;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(view, release);
    gdk_event_free(release);

    GtkAllocation area;
    gtk_widget_get_allocation(view, &area);
    if (x >= 0 && y >= 0 && x < area.width && y < area.height) return;
    GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
    leave->crossing.window = GDK_WINDOW(g_object_ref(window));
    leave->crossing.send_event = TRUE;
    leave->crossing.time = time;
    leave->crossing.x = x;
    leave->crossing.y = y;
    leave->crossing.x_root = root_x;
    leave->crossing.y_root = root_y;
    leave->crossing.mode = GDK_CROSSING_NORMAL;
    leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
    leave->crossing.state = static_cast<guint>(mask) & ~GDK_BUTTON1_MASK;
    gdk_event_set_device(leave, pointer);
    gtk_widget_event(view, leave);
    gdk_event_free(leave);
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->shell.m_options.window_events) self->shell.m_options.window_events({core::WindowEvent::Kind::Focused, {}});
    return FALSE;
  }
};

Shell::ReplyReleases Shell::reply_releases() {
  return {g_replies_released_on_gui.load(), g_replies_released_elsewhere.load()};
}

std::vector<std::string> Shell::own_script_hashes() { return {sha256_source_expression(kBridgeScript)}; }

Shell::Shell(ShellOptions options)
    : m_options(std::move(options)),
      m_scope(m_options.context->config.asset_scope, m_options.scope_variables),
      m_events(m_options.events ? m_options.events : std::make_shared<PageEventSink>()),
      m_impl(std::make_unique<Impl>(*this)) {
  util::set_gui_thread();
  const AppConfig& config = m_options.context->config;
  const WindowSpec& spec = config.window;

  // Persistent website data (the page mirrors its settings in local storage).
  const std::string web_dir = m_options.data_dir + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (web_dir + "/data").c_str(), "base-cache-directory", (web_dir + "/cache").c_str(),
      nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, &Impl::on_page_request, m_impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &Impl::on_asset_request, m_impl.get(), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-with-reply-received::peloryx", G_CALLBACK(&Impl::on_message),
                   m_impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, m_options.developer_tools);
  // The page's console (its logger, policy violations) on standard output, for
  // diagnosing the real window.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("PELORYX_WEB_CONSOLE") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Alerts play without a click.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                        content, "settings", settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(web_context);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view, &clear);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), m_impl.get());
  g_signal_connect(m_view, "create", G_CALLBACK(&Impl::on_create), m_impl.get());
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), m_impl.get());
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), m_impl.get());
  if (spec.drag_drop) {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), m_impl.get());
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), m_impl.get());
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), m_impl.get());
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), m_impl.get());
  }

  m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(m_window);
  gtk_window_set_title(m_window, spec.title.c_str());
  gtk_window_set_decorated(m_window, spec.decorations);
  gtk_window_set_resizable(m_window, spec.resizable);
  gtk_window_set_keep_above(m_window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(m_window, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(m_window, spec.skip_taskbar);
  gtk_window_set_accept_focus(m_window, TRUE);
  gtk_window_set_focus_on_map(m_window, spec.focus);
  gtk_window_set_default_size(m_window, spec.width, spec.height);
  gtk_widget_set_size_request(GTK_WIDGET(m_view), spec.width, spec.height);
  if (GdkPixbuf* icon = load_window_icon(*m_options.context->assets)) {
    gtk_window_set_icon(m_window, icon);
    g_object_unref(icon);
  }
  if (spec.transparent) {
    // The visual must be chosen before the window is realized.
    if (GdkScreen* screen = gtk_window_get_screen(m_window)) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, kTransparentCss, -1, nullptr);
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), m_impl.get());
  g_signal_connect_after(m_window, "size-allocate", G_CALLBACK(&Impl::on_window_allocated), m_impl.get());
  g_signal_connect(m_window, "draw", G_CALLBACK(&Impl::on_window_draw), m_impl.get());
  g_signal_connect(m_window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { keep_contents_at_top_centre(w); }),
                   nullptr);
  g_signal_connect(m_view, "leave-notify-event", G_CALLBACK(&Impl::on_pointer_leave), m_impl.get());
  g_signal_connect(m_window, "drag-end", G_CALLBACK(&Impl::on_own_drag_end), m_impl.get());
  if (spec.drag_drop) {
    g_signal_connect(m_window, "configure-event", G_CALLBACK(&Impl::on_configure), m_impl.get());
    // Right after the strip grows, GTK still places the view at its old
    // size for a moment, and a drag over the new part of the window finds
    // no target there: the window itself takes the drag then.
    static const GtkTargetEntry kUris[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_dest_set(GTK_WIDGET(m_window), GtkDestDefaults(0), kUris, 1, GDK_ACTION_COPY);
    g_signal_connect(m_window, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), m_impl.get());
    g_signal_connect(m_window, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), m_impl.get());
    g_signal_connect(m_window, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), m_impl.get());
  }
  // Closing the window ends the program, like closing the last window does,
  // once the page has saved what it still holds.
  g_signal_connect(m_window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* self = static_cast<Shell*>(data);
                     if (g_current != self) return FALSE;
                     self->save_page([] { core::quit_main_loop(0); });
                     return TRUE;
                   }),
                   this);

  m_events->attach(m_view);
  g_current = this;
  load_page();
  if (spec.visible) gtk_widget_show_all(GTK_WIDGET(m_window));
}

Shell::~Shell() {
  if (g_current == this) g_current = nullptr;
  m_events->attach(nullptr);
  if (m_window) {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_window, m_impl.get());
    g_signal_handlers_disconnect_by_data(m_view, m_impl.get());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    g_signal_handlers_disconnect_by_data(content, m_impl.get());
    gtk_widget_destroy(GTK_WIDGET(m_window));
    g_object_unref(m_window);
  }
}

namespace {
Shell::MonitorSource& monitor_source() {
  static Shell::MonitorSource source;
  return source;
}
}  // namespace

void Shell::set_monitor_source(MonitorSource source) { monitor_source() = std::move(source); }

std::vector<MonitorGeometry> Shell::list_monitors(std::optional<size_t>* primary) {
  if (monitor_source()) return monitor_source()(primary);
  std::vector<MonitorGeometry> out;
  if (primary) *primary = std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) throw std::runtime_error("Tidak dapat membaca daftar monitor: tampilan tidak tersedia");
  GdkMonitor* primary_monitor = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    MonitorGeometry m;
    if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
    m.x = static_cast<int32_t>(static_cast<int64_t>(area.x) * scale);
    m.y = static_cast<int32_t>(static_cast<int64_t>(area.y) * scale);
    m.width = static_cast<uint32_t>(std::max(0, area.width)) * static_cast<uint32_t>(scale);
    m.height = static_cast<uint32_t>(std::max(0, area.height)) * static_cast<uint32_t>(scale);
    m.scale = scale;
    if (primary && monitor == primary_monitor) *primary = out.size();
    out.push_back(std::move(m));
  }
  return out;
}

void Shell::apply_placement(const Placement& p) {
  // GTK 3 takes application pixels: physical divided by the window's scale.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(m_window)));
  const int w = clamp_window_length(static_cast<int64_t>(p.width) / scale);
  const int h = clamp_window_length(static_cast<int64_t>(p.height) / scale);
  const int x = clamp_window_position(p.x / scale);
  const int y = clamp_window_position(p.y / scale);
  GtkWidget* widget = GTK_WIDGET(m_window);
  if (GdkWindow* window = gtk_widget_get_window(widget); window && gtk_widget_get_mapped(widget)) {
    const int old_width = gdk_window_get_width(window), old_height = gdk_window_get_height(window);
    const bool grows = w >= old_width && h >= old_height && (w > old_width || h > old_height);
    if (grows) {
      // A tooltip of the strip would stay drawn over the card.
      gtk_widget_set_has_tooltip(GTK_WIDGET(m_view), FALSE);
      gtk_widget_trigger_tooltip_query(GTK_WIDGET(m_view));
    }
    if (grows && m_impl->page_tells_paint) {
      gint old_x = 0, old_y = 0;
      gtk_window_get_position(m_window, &old_x, &old_y);
      m_impl->hold_growth({x, y, w, h, x - old_x, y - old_y});
      return;
    }
  }
  m_impl->drop_growth();
  place_window(x, y, w, h);
}

void Shell::place_window(int x, int y, int w, int h) {
  // The view's size request is what really sizes the window; drop the old one
  // first so the window can also shrink.
  gtk_widget_set_size_request(GTK_WIDGET(m_view), w, h);
  // GTK moves a shown window at once but resizes it later, so the window
  // would first jump at its old size and could slip out from under the
  // pointer (a drag hovering over the strip then leaves it). One request
  // for both keeps the pointer inside while the strip grows.
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window)); window && gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
    gdk_window_move_resize(window, x, y, w, h);
    // Right behind the resize, so that drag sources hear of the new shape
    // before any pointer motion that follows it.
    if (m_options.context->config.window.drag_drop) refresh_input_shape(window);
  }
  gtk_window_resize(m_window, w, h);
  gtk_window_move(m_window, x, y);
}

void Shell::load_page() {
  m_impl->page_tells_paint = false;
  m_impl->drop_growth();
  m_events->release_holds();
  webkit_web_view_load_uri(m_view, (std::string(kPageOrigin) + "/" + config().window.page).c_str());
}

void Shell::hide() { gtk_widget_hide(GTK_WIDGET(m_window)); }

void Shell::save_page(std::function<void()> done, std::chrono::milliseconds limit) {
  // Whichever comes first, the page's answer or the time limit, ends the wait.
  struct Wait {
    std::function<void()> done;
    guint timer = 0;
    void finish() {
      if (timer) g_source_remove(timer);
      timer = 0;
      if (auto f = std::exchange(done, nullptr)) f();
    }
  };
  auto* wait = new std::shared_ptr<Wait>(std::make_shared<Wait>());
  (*wait)->done = std::move(done);
  auto* for_timer = new std::shared_ptr<Wait>(*wait);
  (*wait)->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer d) -> gboolean {
        auto& w = *static_cast<std::shared_ptr<Wait>*>(d);
        w->timer = 0;
        w->finish();
        return G_SOURCE_REMOVE;
      },
      for_timer, +[](gpointer d) { delete static_cast<std::shared_ptr<Wait>*>(d); });
  m_events->flush_now();  // events still queued reach the page first
  webkit_web_view_call_async_javascript_function(
      m_view, "const b = window.__PELORYX__; if (b) await b.__dispatch('pelora-exit', null);", -1, nullptr,
      nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(d));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);  // no page (yet): nothing to save
        (*w)->finish();
      },
      wait);
}

}  // namespace peloryx::shell
