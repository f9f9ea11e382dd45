// A growing window waits for the page to paint its new size, showing its
// last picture meanwhile.
#include "shell/shell_impl.hpp"

#ifdef GDK_WINDOWING_X11
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#endif

namespace peloryx::shell {
namespace {

// Right behind the request that moves and grows the window, before GTK has
// heard of the new size, paints the window's last picture where it was on
// screen (dx, dy from the window's new corner) and clears the rest. X keeps
// a resized window's old picture at its top-left corner, and a compositing
// manager shows that until GTK draws: the strip would flash beside its place.
void repaint_in_place(GdkWindow* window, cairo_surface_t* picture, int width, int height, int dx,
                      int dy) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_WINDOW(window) || !picture) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  GdkVisual* visual = gdk_window_get_visual(window);
  cairo_surface_t* target = cairo_xlib_surface_create(
      display, GDK_WINDOW_XID(window), gdk_x11_visual_get_xvisual(visual), width, height);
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

void Shell::Impl::hold_growth(const Growth& g) {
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
void Shell::Impl::place_held_view() {
  if (!growth) return;
  GtkAllocation area{growth->dx, growth->dy, growth->width, growth->height};
  gtk_widget_size_allocate(GTK_WIDGET(shell.m_view), &area);
}

void Shell::Impl::on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<Impl*>(data)->place_held_view();
}

void Shell::Impl::keep_picture() {
  GtkWidget* window = GTK_WIDGET(shell.m_window);
  const int width = gtk_widget_get_allocated_width(window),
            height = gtk_widget_get_allocated_height(window);
  if (kept_picture) cairo_surface_destroy(kept_picture);
  kept_picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(kept_picture);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
}

gboolean Shell::Impl::on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (!self->growth || !self->kept_picture) return FALSE;
  // The view still draws its newest picture, where it is not seen: WebKit
  // makes its next frame only once the last one has been drawn.
  cairo_surface_t* scratch =
      cairo_surface_create_similar(cairo_get_target(cr), CAIRO_CONTENT_COLOR_ALPHA, 1, 1);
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

void Shell::Impl::drop_growth() {
  // The view goes back to the window's size and place.
  if (growth) gtk_widget_queue_resize(GTK_WIDGET(shell.m_view));
  if (kept_picture) cairo_surface_destroy(kept_picture);
  kept_picture = nullptr;
  growth.reset();
  if (growth_timer) g_source_remove(growth_timer);
  growth_timer = 0;
}

void Shell::Impl::commit_growth() {
  if (!growth) return;
  const Growth g = *growth;
  shell.place_window(g.x, g.y, g.width, g.height);
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(shell.m_window))) {
    repaint_in_place(window, kept_picture, g.width, g.height, -g.dx, -g.dy);
  }
  drop_growth();
}

// The page has painted a frame of this size.
void Shell::Impl::on_page_painted(int width, int height) {
  page_tells_paint = true;
  bench_mark("page-painted");
  if (growth && growth->width == width && growth->height == height) commit_growth();
}

}  // namespace peloryx::shell
