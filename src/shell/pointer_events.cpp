// Pointer events that WebKit never gives the page, made up from the
// window's own, and the tooltips that presses close.
#include <optional>

#include "contract/event_names.hpp"
#include "shell/shell_impl.hpp"

namespace peloryx::shell {

namespace {

// Where the seat's pointer is, in the view's window and on the screen.
struct PointerPlace {
  GdkWindow* window = nullptr;
  GdkDevice* device = nullptr;
  gint x = 0, y = 0, root_x = 0, root_y = 0;
  GdkModifierType mask{};
};

std::optional<PointerPlace> pointer_place(GtkWidget* view) {
  PointerPlace at;
  at.window = gtk_widget_get_window(view);
  if (!at.window) return std::nullopt;
  at.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(at.window)));
  if (!at.device) return std::nullopt;
  gdk_window_get_device_position(at.window, at.device, &at.x, &at.y, &at.mask);
  gdk_device_get_position(at.device, nullptr, &at.root_x, &at.root_y);
  return at;
}

bool inside(GtkWidget* view, const PointerPlace& at) {
  GtkAllocation area;
  gtk_widget_get_allocation(view, &area);
  return at.x >= 0 && at.y >= 0 && at.x < area.width && at.y < area.height;
}

}  // namespace

// A drag the window starts (a shelf file dragged out) takes the pointer
// from the web view while its button is down, so the page never sees the
// button come up nor the pointer leave: it keeps its hover look, does not
// collapse, and takes the next press for a second one. Tell it now.
void Shell::Impl::on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  GtkWidget* view = GTK_WIDGET(self->shell.m_view);
  const auto at = pointer_place(view);
  if (!at) return;
  const auto [window, pointer, x, y, root_x, root_y, mask] = *at;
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

  // The drag ended away from the window: the page hears the leave from
  // the window, and WebKit one of its own.
  self->follow_pointer();
  if (inside(view, *at)) return;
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

namespace {

// Whether the pointer lies within the window as the X server has it now:
// its place and the window's size both asked of the server, since GTK hears
// of a new size only later (a window that grows to the left around the
// pointer would otherwise seem to have lost it).
bool pointer_in_window(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (!window || !gtk_widget_get_mapped(widget)) return false;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  if (!pointer) return false;
  gint x = -1, y = -1;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  gint width = 0, height = 0;
  gdk_window_get_geometry(window, nullptr, nullptr, &width, &height);
  return x >= 0 && y >= 0 && x < width && y < height;
}

}  // namespace

void Shell::Impl::follow_pointer() {
  const bool inside = pointer_in_window(GTK_WIDGET(shell.m_window));
  if (inside == pointer_inside) return;
  pointer_inside = inside;
  bench_mark(inside ? "pointer-entered" : "pointer-left");
  shell.m_events->emit(inside ? core::event::kWindowPointerEnter : core::event::kWindowPointerLeave,
                       nullptr);
}

void Shell::Impl::tell_pointer_inside() {
  follow_pointer();
  if (!pointer_inside) return;
  bench_mark("pointer-told");
  shell.m_events->emit(core::event::kWindowPointerEnter, nullptr);
}

// Every crossing of the window or the view, and every change of the window's
// place and size, may have moved the pointer in or out: the pointer's place
// tells, whatever the crossing's kind (a tooltip opening under the pointer
// is a crossing that leaves it over the window).
gboolean Shell::Impl::on_pointer_crossing(GtkWidget*, GdkEventCrossing*, gpointer data) {
  static_cast<Impl*>(data)->follow_pointer();
  return FALSE;
}

// A motion over the window is inside it; one that comes while the window
// thinks the pointer out means a crossing was missed.
gboolean Shell::Impl::on_pointer_motion(GtkWidget*, GdkEventMotion*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->pointer_inside) self->follow_pointer();
  return FALSE;
}

namespace {

// How far the pointer moves from a press before tooltips come back: more
// than a resting hand trembles, less than a row of the card.
constexpr double kTooltipHoldRadius = 12;

}  // namespace

void Shell::Impl::close_tooltip() {
  GtkWidget* view = GTK_WIDGET(shell.m_view);
  gtk_widget_set_has_tooltip(view, FALSE);
  gtk_widget_trigger_tooltip_query(view);
}

gboolean Shell::Impl::on_view_pressed(GtkWidget* view, GdkEvent* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->held_x = event->button.x_root;
    self->held_y = event->button.y_root;
  } else {
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    self->held_x = x;
    self->held_y = y;
  }
  self->tooltips_held = true;
  self->close_tooltip();
  return FALSE;  // the page still gets the press
}

// WebKit turns the view's tooltip on each time it finds a title under the
// pointer that differs from the last one.
void Shell::Impl::on_view_tooltip_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  GtkWidget* view = GTK_WIDGET(object);
  if (!gtk_widget_get_has_tooltip(view)) return;
  // A title of a page the window does not show yet (nothing at start, the
  // card while the strip stays on screen or opens) would stand over
  // nothing of it: it waits until the window shows WebKit's picture.
  if (!self->growth.shows_page_as_is()) {
    self->tooltip_withheld = true;
    self->close_tooltip();
    return;
  }
  if (!self->tooltips_held) return;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  gint x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  const double dx = x - self->held_x, dy = y - self->held_y;
  if (dx * dx + dy * dy >= kTooltipHoldRadius * kTooltipHoldRadius) {
    self->tooltips_held = false;  // another title, found elsewhere
    return;
  }
  // The title under the resting pointer changed with the press.
  self->close_tooltip();
}

void Shell::Impl::growth_phase_changed(WindowGrowth::Phase from, WindowGrowth::Phase to) {
  using Phase = WindowGrowth::Phase;
  if (from == Phase::kFirstPicture && to == Phase::kShowing) schedule_release();
  GtkWidget* view = GTK_WIDGET(shell.m_view);
  if (!view) return;
  if (to != Phase::kShowing) {
    // What the window showed goes: so does a tooltip over it.
    tooltip_source.reset();
    if (from == Phase::kShowing && gtk_widget_get_has_tooltip(view)) close_tooltip();
    return;
  }
  if (!tooltip_withheld) return;
  // The title found meanwhile belongs to the picture now drawn: its tooltip
  // may come once that frame is out (WebKit still holds its words).
  tooltip_source.reset(g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<Impl*>(d);
        self->tooltip_source.release();
        if (!self->growth.shows_page_as_is()) return G_SOURCE_REMOVE;
        self->tooltip_withheld = false;
        GtkWidget* view = GTK_WIDGET(self->shell.m_view);
        gtk_widget_set_has_tooltip(view, TRUE);
        gtk_widget_trigger_tooltip_query(view);
        return G_SOURCE_REMOVE;
      },
      this));
}

}  // namespace peloryx::shell
