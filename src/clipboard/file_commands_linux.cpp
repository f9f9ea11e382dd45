// Shelf file commands on Linux: dragging an entry out of the window,
// revealing it in the file manager and opening it; the thumbnail is shared.
#include "clipboard/file_commands_linux.hpp"

#include <cairo.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "clipboard/commands.hpp"
#include "clipboard/file_commands.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard/shelf_access.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "util/gui_thread.hpp"
#include "util/dbus.hpp"
#include "util/owned.hpp"
#include "util/report.hpp"

namespace peloryx::clipboard {
namespace {

// Longest edge, in pixels, of a scaled drag preview.
constexpr int kDragPreviewEdge = 256;
constexpr std::chrono::milliseconds kFileManagerLimit{3000};

std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  // The GLib message becomes the command's error. The fallback text is used only when GLib gives
  // none.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "URI tidak valid";
    g_clear_error(&error);
    throw CommandError(message);
  }
  std::string answer(uri);
  g_free(uri);
  return answer;
}

// --- drag out -----------------------------------------------------------

// A generic file pictogram: a sheet with a folded corner.
GdkPixbuf* builtin_drag_icon() {
  // Drawn at 32 by 32 pixels: the page outline is filled and stroked, then the folded corner, then
  // three text lines at y 15, 19 and 23.
  const util::SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32));
  cairo_t* cr = cairo_create(surface.get());
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, 7, 3);
  cairo_line_to(cr, 19, 3);
  cairo_line_to(cr, 26, 10);
  cairo_line_to(cr, 26, 29);
  cairo_line_to(cr, 7, 29);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.99);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.38, 0.45);
  cairo_stroke(cr);
  cairo_move_to(cr, 19, 3);
  cairo_line_to(cr, 19, 10);
  cairo_line_to(cr, 26, 10);
  cairo_stroke(cr);
  for (int y = 15; y <= 24; y += 4) {
    cairo_move_to(cr, 11, y);
    cairo_line_to(cr, 22, y);
  }
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_destroy(cr);
  // The pixbuf gets its own copy of the pixels, so the surface can be released when its guard goes
  // out of scope.
  return gdk_pixbuf_get_from_surface(surface.get(), 0, 0, 32, 32);
}

// Per-drag state, allocated by start_file_drag and deleted by on_drag_end or on a failed start. It
// holds a reference on the widget while the handlers stay connected.
struct DragSource {
  util::ObjectPtr<GtkWidget> widget;
  GdkDragContext* context = nullptr;
  std::string uri;
  gulong data_handler = 0;
  gulong end_handler = 0;
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint,
                      guint, gpointer data) {
  auto* drag = static_cast<DragSource*>(data);
  // Both handlers see every drag on the widget. Comparing contexts ignores signals that belong to
  // another drag.
  if (context != drag->context) return;
  gchar* uris[] = {const_cast<gchar*>(drag->uri.c_str()), nullptr};
  gtk_selection_data_set_uris(selection, uris);
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer data) {
  auto* drag = static_cast<DragSource*>(data);
  if (context != drag->context) return;
  // Disconnecting before the delete stops later signals from reaching the freed state.
  g_signal_handler_disconnect(widget, drag->data_handler);
  g_signal_handler_disconnect(widget, drag->end_handler);
  delete drag;
}

std::string start_drag_on_gui(const core::Services& services, const std::string& uri,
                              const std::optional<std::string>& preview) {
  // main_window is optional in Services. An unset function or a null window becomes an error text.
  GtkWidget* window = services.main_window ? services.main_window() : nullptr;
  if (!window) return "Jendela utama tidak tersedia";
  return start_file_drag(window, uri, preview);
}

}  // namespace

std::string start_file_drag(GtkWidget* widget, const std::string& uri,
                            const std::optional<std::string>& preview) {
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  // Only URI targets are offered, and on_drag_data_get answers them with the single stored URI.
  gtk_target_list_add_uri_targets(targets, 0);
  auto* drag = new DragSource{util::ObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref(widget))), nullptr,
                              uri, 0, 0};
  // The same DragSource is user data for both handlers. Its context stays null until the drag has
  // started, so neither handler acts before then.
  drag->data_handler =
      g_signal_connect(widget, "drag-data-get", G_CALLBACK(on_drag_data_get), drag);
  drag->end_handler = g_signal_connect(widget, "drag-end", G_CALLBACK(on_drag_end), drag);
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  // Without a context, on_drag_end can never match, so the handlers and the state are released
  // here.
  if (!context) {
    g_signal_handler_disconnect(widget, drag->data_handler);
    g_signal_handler_disconnect(widget, drag->end_handler);
    delete drag;
    return "Gagal memulai drag berkas: toolkit menolak memulai drag";
  }
  drag->context = context;
  util::ObjectPtr<GdkPixbuf> icon;
  if (preview) {
    std::string ignored;
    if (const util::ObjectPtr<GdkPixbuf> full{decode_image_bytes(*preview, ignored)}) {
      const int w = gdk_pixbuf_get_width(full.get());
      const int h = gdk_pixbuf_get_height(full.get());
      // Scales down only. A 1024 by 512 preview gives scale 0.25 and 256 by 128, a 100 by 80 one
      // stays as it is, and each side keeps at least one pixel.
      const double scale = std::min(1.0, static_cast<double>(kDragPreviewEdge) / std::max(w, h));
      icon.reset(gdk_pixbuf_scale_simple(full.get(), std::max(1, static_cast<int>(w * scale)),
                                         std::max(1, static_cast<int>(h * scale)),
                                         GDK_INTERP_BILINEAR));
    }
  } else {
    // Only a missing preview gets the built-in pictogram; one that fails to decode sets no icon.
    icon.reset(builtin_drag_icon());
  }
  if (icon) gtk_drag_set_icon_pixbuf(context, icon.get(), 0, 0);
  return {};
}

namespace {

Json start_drag_file(const core::Services& services, const core::CommandCall& call) {
  const CheckedPath checked =
      check_shelf_access(call.app().db, call.args.get(core::arg::start_drag_file::kPath), false);
  // The URI and the preview are built on the calling thread, so the file is read before the GUI
  // thread is involved.
  const std::string uri = file_uri(checked.path);
  auto preview = drag_preview_file(checked, kRasterExtensions);
  auto promise = std::make_shared<std::promise<std::string>>();
  auto future = promise->get_future();
  util::post_to_gui([&services, promise, uri, preview = std::move(preview)] {
    try {
      promise->set_value(start_drag_on_gui(services, uri, preview));
    } catch (...) {
      util::report_unexpected("Seret berkas gagal dimulai", std::current_exception());
      // A throw on the GUI thread still answers, so the caller gets an error instead of waiting
      // out the limit.
      promise->set_value("channel closed");
    }
  });
  // After 15 seconds without an answer the command fails. The posted job keeps its own copies of
  // the URI, the preview and the promise.
  if (future.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
    throw CommandError("channel closed");
  }
  const std::string answer = future.get();
  if (!answer.empty()) throw CommandError(answer);
  return nullptr;
}

// --- opener -------------------------------------------------------------

void launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "Gagal membuka berkas";
    g_clear_error(&error);
    throw CommandError(message);
  }
}

}  // namespace

bool reveal_in_file_manager(const std::string& path) {
  const std::string uri = file_uri(path);
  // Uses the session bus, with the 3-second limit for both connecting and the call. Having no bus
  // returns false, so show_in_folder falls back.
  auto conn = util::connect_bus(util::BusKind::Session, kFileManagerLimit);
  if (!conn) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  // ShowItems takes the list with this one URI and a startup id, which is passed empty.
  g_variant_builder_add(&uris, "s", uri.c_str());
  auto reply =
      util::call(conn.value->get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                 "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                 nullptr, kFileManagerLimit);
  // Any reply counts as shown; a failed call or a timeout gives false.
  return static_cast<bool>(reply);
}

void show_in_folder(const std::string& path) {
  if (reveal_in_file_manager(path)) return;
  // No file manager answered: open the folder that holds the entry.
  gchar* parent = g_path_get_dirname(path.c_str());
  // For /home/u/a.txt the folder is /home/u, which is then opened with the default handler for its
  // URI.
  const std::string folder(parent);
  g_free(parent);
  launch_default(file_uri(folder));
}

void open_with_default(const std::string& path) {
  launch_default(file_uri(path));
}

void bind_file_commands(core::CommandTable& table, const core::Services& services) {
  bind_thumbnail_command(table);
  // services is captured by reference, so it must outlive the command table.
  table.bind("start_drag_file", [&services](const core::CommandCall& call) {
    return start_drag_file(services, call);
  });
  table.bind("show_in_folder", [](const core::CommandCall& call) -> Json {
    const CheckedPath checked =
        check_shelf_access(call.app().db, call.args.get(core::arg::show_in_folder::kPath), false);
    // The access check runs before any bus call or launch.
    show_in_folder(checked.path);
    return nullptr;
  });
  table.bind("open_file_or_dir", [](const core::CommandCall& call) -> Json {
    const CheckedPath checked =
        check_shelf_access(call.app().db, call.args.get(core::arg::open_file_or_dir::kPath), false);
    open_with_default(checked.path);
    return nullptr;
  });
}

}  // namespace peloryx::clipboard
