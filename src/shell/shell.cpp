#include "shell/shell.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "core/lifecycle.hpp"
#include "shell/bridge_script.hpp"
#include "shell/shell_impl.hpp"
#include "util/gui_thread.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {
namespace {

constexpr const char* kPageScheme = "peloryx";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kHandlerName = "peloryx";
// How often the web process checks its footprint against WebKit's limit.
constexpr double kMemoryCheckSeconds = 300;

// The window's own look: no background, frame or shadow of its own.
constexpr const char* kTransparentCss =
    "window, window.background, decoration { background-color: transparent; box-shadow: none; "
    "border: none; "
    "margin: 0; padding: 0; }";

// The newest shell: closing its window ends the program.
Shell* g_current = nullptr;

}  // namespace

void bench_mark(const char* what) {
  static const bool enabled = g_getenv("PELORYX_BENCH_TRACE") != nullptr;
  if (!enabled) return;
  std::fprintf(stderr, "[bench] %s %lld\n", what,
               static_cast<long long>(g_get_monotonic_time()) * 1000LL);
  std::fflush(stderr);
}

namespace {

// Turns off one of the engine's features by its name; a name this version
// does not know is left alone.
void disable_feature(WebKitSettings* settings, std::string_view name) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (name == webkit_feature_get_identifier(feature)) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// The window icon: the page's own icon at 32 x 32.
GdkPixbuf* load_window_icon(const AssetTable& assets) {
  const auto png = assets.lookup("/favicon.png");
  if (!png) return nullptr;
  const util::ObjectPtr<GdkPixbufLoader> owned_loader(gdk_pixbuf_loader_new());
  GdkPixbufLoader* loader = owned_loader.get();
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
    }
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  return icon;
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
  XChangeWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), CWBitGravity,
                          &attributes);
#else
  (void)widget;
#endif
}

}  // namespace

gboolean Shell::Impl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->shell.m_options.window_events)
    self->shell.m_options.window_events({core::WindowEvent::Kind::Focused, {}});
  return FALSE;
}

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
      "base-data-directory", (web_dir + "/data").c_str(), "base-cache-directory",
      (web_dir + "/cache").c_str(), nullptr);
  const util::ObjectPtr<WebKitWebsiteDataManager> owned_data(data);
  // WebKit's web process measures its own footprint (a read of its whole
  // smaps) every 30 s by default, against a limit a widget's page comes
  // nowhere near; the memory it frees is given back at each collapse. The
  // check runs every few minutes here, with WebKit's own limit and
  // thresholds.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryCheckSeconds);
  auto* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  const util::ObjectPtr<WebKitWebContext> owned_web_context(web_context);
  Impl::load_web_process_module(web_context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context, kPageScheme, &Impl::on_page_request,
                                         m_impl.get(), nullptr);
  webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &Impl::on_asset_request,
                                         m_impl.get(), nullptr);

  // The real-window tests and the bench read the web view's console.
  const bool console_read = g_getenv("PELORYX_WEB_CONSOLE") != nullptr;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const util::ObjectPtr<WebKitUserContentManager> owned_content(content);
  WebKitUserScript* script = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Only a reader of the web view's console (the real-window tests, the
  // bench) hears what the page has drawn: each report waits a few frames,
  // which would wake an idle strip at every turn of its clock.
  if (console_read) {
    WebKitUserScript* reports = webkit_user_script_new(
        "window.__PELORYX_DRAWN_REPORTS__ = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, reports);
    webkit_user_script_unref(reports);
  }
  g_signal_connect(content, "script-message-with-reply-received::peloryx",
                   G_CALLBACK(&Impl::on_message), m_impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName,
                                                                         nullptr);

  WebKitSettings* settings = webkit_settings_new();
  const util::ObjectPtr<WebKitSettings> owned_settings(settings);
  webkit_settings_set_enable_developer_extras(settings, m_options.developer_tools);
  // The page's console (its logger, policy violations) on standard output, for
  // diagnosing the real window.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_read);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // A list that overflows (to-dos, the shelf, settings) scrolls inside the
  // card's own layer. Scrolled on its own layer, it sat under the card's
  // rounded clip, which the compositor then worked out for every pixel of the
  // list's whole contents at every frame: with a software rasteriser about
  // 25 ms a frame, a whole core while the card moved or the list scrolled.
  disable_feature(settings, "AsyncOverflowScrolling");
  // Alerts play without a click.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  const util::ObjectPtr<WebKitWebsitePolicies> owned_policies(policies);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "settings", settings,
                                        "website-policies", policies, nullptr));
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(m_view, &clear);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), m_impl.get());
  g_signal_connect(m_view, "create", G_CALLBACK(&Impl::on_create), m_impl.get());
  g_signal_connect(m_view, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), m_impl.get());
  g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated),
                   m_impl.get());
  if (spec.drag_drop) {
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), m_impl.get());
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), m_impl.get());
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), m_impl.get());
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), m_impl.get());
  }

  m_window_ref = util::adopt_object(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  m_window = m_window_ref.get();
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
  if (const util::ObjectPtr<GdkPixbuf> icon{load_window_icon(*m_options.context->assets)}) {
    gtk_window_set_icon(m_window, icon.get());
  }
  if (spec.transparent) {
    // The visual must be chosen before the window is realized.
    if (GdkScreen* screen = gtk_window_get_screen(m_window)) {
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(GTK_WIDGET(m_window), visual);
      const util::ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
      gtk_css_provider_load_from_data(css.get(), kTransparentCss, -1, nullptr);
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css.get()),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), m_impl.get());
  g_signal_connect_after(m_window, "size-allocate", G_CALLBACK(&WindowGrowth::on_window_allocated),
                         &m_impl->growth);
  g_signal_connect(m_window, "draw", G_CALLBACK(&WindowGrowth::on_window_draw), &m_impl->growth);
  g_signal_connect(m_window, "realize",
                   G_CALLBACK(+[](GtkWidget* w, gpointer) { keep_contents_at_top_centre(w); }),
                   nullptr);
  // The window follows the pointer itself (Impl::pointer_inside).
  gtk_widget_add_events(GTK_WIDGET(m_window), GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                                  GDK_POINTER_MOTION_MASK | GDK_STRUCTURE_MASK);
  for (GtkWidget* w : {GTK_WIDGET(m_window), GTK_WIDGET(m_view)}) {
    g_signal_connect(w, "enter-notify-event", G_CALLBACK(&Impl::on_pointer_crossing), m_impl.get());
    g_signal_connect(w, "leave-notify-event", G_CALLBACK(&Impl::on_pointer_crossing), m_impl.get());
    g_signal_connect(w, "motion-notify-event", G_CALLBACK(&Impl::on_pointer_motion), m_impl.get());
  }
  g_signal_connect_after(m_window, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer data) -> gboolean {
                           static_cast<Impl*>(data)->follow_pointer();
                           return FALSE;
                         }),
                         m_impl.get());
  g_signal_connect(m_window, "drag-end", G_CALLBACK(&Impl::on_own_drag_end), m_impl.get());
  g_signal_connect(m_view, "button-press-event", G_CALLBACK(&Impl::on_view_pressed), m_impl.get());
  g_signal_connect(m_view, "key-press-event", G_CALLBACK(&Impl::on_view_pressed), m_impl.get());
  g_signal_connect(m_view, "notify::has-tooltip", G_CALLBACK(&Impl::on_view_tooltip_changed),
                   m_impl.get());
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
  g_signal_connect(m_window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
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
    g_signal_handlers_disconnect_by_data(m_window, &m_impl->growth);
    g_signal_handlers_disconnect_by_data(m_view, m_impl.get());
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(m_view);
    g_signal_handlers_disconnect_by_data(content, m_impl.get());
    gtk_widget_destroy(GTK_WIDGET(m_window));
    m_window_ref.reset();
  }
}

namespace {
Shell::MonitorSource& monitor_source() {
  static Shell::MonitorSource source;
  return source;
}
}  // namespace

void Shell::set_monitor_source(MonitorSource source) {
  monitor_source() = std::move(source);
}

std::vector<MonitorGeometry> Shell::list_monitors(std::optional<size_t>* primary) {
  if (monitor_source()) return monitor_source()(primary);
  std::vector<MonitorGeometry> out;
  if (primary) *primary = std::nullopt;
  GdkDisplay* display = gdk_display_get_default();
  if (!display)
    throw std::runtime_error("Tidak dapat membaca daftar monitor: tampilan tidak tersedia");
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
    // A tooltip of the strip would stay drawn over the card. A release of
    // memory still pending from the last shrink would land in the opening's
    // first frames, while the growth waits for the page's word.
    if (grows) {
      m_impl->close_tooltip();
      m_impl->window_resized(old_width, old_height, w, h);
    }
    // Larger or smaller, the window keeps its last picture until the page
    // has painted the new size: a window that shrank at once showed nothing
    // where the strip goes until the page's next frame. Back to its own size
    // while a change waits, the same: the view's last picture has the size
    // it was going to take.
    const bool held = m_impl->growth.held();
    if ((w != old_width || h != old_height || held) && m_impl->growth.page_tells_paint()) {
      gint old_x = 0, old_y = 0;
      gtk_window_get_position(m_window, &old_x, &old_y);
      m_impl->growth.hold(x, y, w, h, x - old_x, y - old_y);
      return;
    }
  }
  m_impl->growth.drop();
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
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_window));
      window && gtk_widget_get_mapped(GTK_WIDGET(m_window))) {
    m_impl->window_resized(gdk_window_get_width(window), gdk_window_get_height(window), w, h);
    gdk_window_move_resize(window, x, y, w, h);
    // Right behind the resize, so that drag sources hear of the new shape
    // before any pointer motion that follows it.
    if (m_options.context->config.window.drag_drop) m_impl->refresh_shapes(window);
  }
  gtk_window_resize(m_window, w, h);
  gtk_window_move(m_window, x, y);
}

void Shell::load_page() {
  m_impl->growth.page_loading();
  m_events->release_holds();
  webkit_web_view_load_uri(m_view, (std::string(kPageOrigin) + "/" + config().window.page).c_str());
}

void Shell::hide() {
  gtk_widget_hide(GTK_WIDGET(m_window));
}

void Shell::save_page(std::function<void()> done, std::chrono::milliseconds limit) {
  // A page that has not attached its listeners holds nothing to save. Asked
  // anyway, the engine would first wait for a web process still starting,
  // which on a busy machine holds the exit for the whole limit.
  if (!m_events->listening()) {
    done();
    return;
  }
  // Whichever comes first, the page's answer or the time limit, ends the wait.
  struct Wait {
    std::function<void()> done;
    util::SourceId timer;
    void finish() {
      timer.reset();
      if (auto f = std::exchange(done, nullptr)) f();
    }
  };
  auto* wait = new std::shared_ptr<Wait>(std::make_shared<Wait>());
  (*wait)->done = std::move(done);
  auto* for_timer = new std::shared_ptr<Wait>(*wait);
  (*wait)->timer.reset(g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      +[](gpointer d) -> gboolean {
        auto& w = *static_cast<std::shared_ptr<Wait>*>(d);
        w->timer.release();
        w->finish();
        return G_SOURCE_REMOVE;
      },
      for_timer, +[](gpointer d) { delete static_cast<std::shared_ptr<Wait>*>(d); }));
  m_events->flush_now();  // events still queued reach the page first
  webkit_web_view_call_async_javascript_function(
      m_view, "const b = window.__PELORYX__; if (b) await b.__dispatch('pelora-exit', null);", -1,
      nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<std::shared_ptr<Wait>> w(static_cast<std::shared_ptr<Wait>*>(d));
        GError* error = nullptr;
        const util::ObjectPtr<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error));
        if (error) g_error_free(error);  // no page (yet): nothing to save
        (*w)->finish();
      },
      wait);
}

}  // namespace peloryx::shell
