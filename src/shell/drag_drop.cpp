// Native drag-and-drop over the window: enter, over, leave and drop, told
// to the page and to the subsystems.
#include "contract/event_names.hpp"
#include "shell/shell_impl.hpp"

namespace peloryx::shell {
namespace {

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

}  // namespace

void Shell::Impl::refresh_shapes(GdkWindow* window) {
  const cairo_rectangle_int_t everything{0, 0, 32767, 32767};
  cairo_region_t* region = cairo_region_create_rectangle(&everything);
  gdk_window_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
  growth.apply_input_area();
}

void Shell::Impl::emit_window_event(const char* name, core::WindowEvent::Kind kind,
                                    bool with_paths) {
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

void Shell::Impl::request_drag_data(GdkDragContext* context, guint time) {
  GtkWidget* widget = GTK_WIDGET(shell.m_view);
  GdkAtom target = gtk_drag_dest_find_target(widget, context, nullptr);
  if (target == GDK_NONE) target = gdk_atom_intern_static_string("text/uri-list");
  gtk_drag_get_data(widget, context, target, time);
}

gboolean Shell::Impl::on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y,
                                     guint time, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The leave that GTK sends before a drop, or a re-entry.
  self->leave_source.reset();
  self->drag_x = x;
  self->drag_y = y;
  if (!self->drag_active) {
    bench_mark("drag-entered");
    self->drag_active = true;
    self->drag_paths.clear();
    self->request_drag_data(context, time);  // enter goes out with the paths
  } else {
    self->emit_window_event(core::event::kWindowDragOver, core::WindowEvent::Kind::DragOver, false);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void Shell::Impl::on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->drag_active || self->leave_source) return;
  // GTK sends a leave right before a drop: wait one turn to tell them apart.
  self->leave_source.reset(g_timeout_add(
      50,
      +[](gpointer d) -> gboolean {
        auto* s = static_cast<Impl*>(d);
        s->leave_source.release();
        if (s->drag_active && !s->drop_pending) {
          s->drag_active = false;
          s->emit_window_event(core::event::kWindowDragLeave, core::WindowEvent::Kind::DragLeave,
                               false);
        }
        return G_SOURCE_REMOVE;
      },
      self));
}

gboolean Shell::Impl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data) {
  auto* self = static_cast<Impl*>(data);
  self->leave_source.reset();
  self->drag_x = x;
  self->drag_y = y;
  self->drop_pending = true;
  self->request_drag_data(context, time);
  return TRUE;
}

void Shell::Impl::on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                               GtkSelectionData* selection, guint, guint time, gpointer data) {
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
    self->emit_window_event(core::event::kWindowDragDrop, core::WindowEvent::Kind::DragDrop, true);
    gtk_drag_finish(context, TRUE, FALSE, time);
  } else {
    self->drag_paths = std::move(paths);
    bench_mark("drag-enter-told");
    self->emit_window_event(core::event::kWindowDragEnter, core::WindowEvent::Kind::DragEnter,
                            true);
  }
  g_signal_stop_emission_by_name(self->shell.m_view, "drag-data-received");
}

// Drag sources on X11 (GTK among them) cache each window's shape when a
// drag first passes over it and drop the cache only on a shape change, not
// on a resize. The strip grows under a drag, so without a fresh shape the
// source keeps seeing the old small one, leaves us and never drops.
gboolean Shell::Impl::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event->width == self->shape_width && event->height == self->shape_height) return FALSE;
  self->shape_width = event->width;
  self->shape_height = event->height;
  if (GdkWindow* window = gtk_widget_get_window(widget)) self->refresh_shapes(window);
  return FALSE;
}

}  // namespace peloryx::shell
