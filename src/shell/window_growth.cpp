// A window that changes size waits for the page to paint its new size,
// showing its last picture meanwhile (a growth; a shrink the same way).
#include "shell/window_growth.hpp"

#include <algorithm>
#include <cstdint>

#include "shell/bench_mark.hpp"

namespace peloryx::shell {
namespace {

// How long a growing window waits for the page to say it has painted its
// new size before it grows anyway (a page that never answers). A busy
// machine's first opening, which also builds the card's views, took 1.56 s;
// growing before the picture is there shows the strip beside its place.
constexpr guint kGrowthWaitMs = 3000;

// One frame at 60 Hz.
constexpr double kFrameMs = 1000.0 / 60;

// How long an opening waits for GTK to hear of the grown window's size.
constexpr gint64 kSizeWaitUs = 1'000'000;

// How long after a growth WebKit may still hand over a picture made for
// the size before it.
constexpr guint kSettlingMs = 1000;

// The size of the picture WebKit has for the view, which lags behind the
// view's own size: its drawing, unclipped (GTK clips a child to its size,
// and WebKit then draws a picture of the old size cut to the new one).
struct ViewPicture {
  util::SurfacePtr picture;
  int width = 0, height = 0;
};

ViewPicture view_picture(GtkWidget* view) {
  // Bounded: WebKit draws nothing into a surface without a clip of its own.
  const cairo_rectangle_t bounds{0, 0, 8192, 8192};
  ViewPicture p{
      util::SurfacePtr(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &bounds))};
  cairo_t* cr = cairo_create(p.picture.get());
  GTK_WIDGET_GET_CLASS(view)->draw(view, cr);
  cairo_destroy(cr);
  double x = 0, y = 0, width = 0, height = 0;
  cairo_recording_surface_ink_extents(p.picture.get(), &x, &y, &width, &height);
  if (x == 0 && y == 0) {
    p.width = static_cast<int>(width);
    p.height = static_cast<int>(height);
  }
  return p;
}

// Ink extents are rounded out to whole pixels: a picture may measure one
// more than its size.
bool has_size(const ViewPicture& p, int width, int height) {
  return p.width - width >= 0 && p.width - width <= 1 && p.height - height >= 0 &&
         p.height - height <= 1;
}

// Whether WebKit's picture for the view has the view's size.
bool view_picture_fits(GtkWidget* view) {
  GtkAllocation area{};
  gtk_widget_get_allocation(view, &area);
  return has_size(view_picture(view), area.width, area.height);
}

// Whether anything of the picture shows within `width` x `height`: before
// the page's first frame WebKit hands over a picture of the view's size
// with nothing in it.
bool has_ink(cairo_surface_t* picture, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  const util::SurfacePtr pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(pixels.get());
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(pixels.get());
  const unsigned char* data = cairo_image_surface_get_data(pixels.get());
  const int stride = cairo_image_surface_get_stride(pixels.get());
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      if ((row[x] >> 24) != 0) return true;
    }
  }
  return false;
}

bool same_size(cairo_surface_t* picture, int width, int height) {
  return cairo_image_surface_get_width(picture) == width &&
         cairo_image_surface_get_height(picture) == height;
}

// Paints `strip` at the top centre of a target `width` wide.
void paint_at_top_centre(cairo_t* cr, cairo_surface_t* strip, int width) {
  cairo_set_source_surface(cr, strip, (width - cairo_image_surface_get_width(strip)) / 2.0, 0);
  cairo_paint(cr);
}

// A picture of `width` x `height` with `strip` at its top centre.
util::SurfacePtr centred_at_top(cairo_surface_t* strip, int width, int height) {
  util::SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(out.get());
  paint_at_top_centre(cr, strip, width);
  cairo_destroy(cr);
  return out;
}

}  // namespace

WindowGrowth::WindowGrowth(GtkWindow* const& window, WebKitWebView* const& view,
                           WindowGrowthHooks hooks)
    : m_window(window), m_view(view), m_hooks(std::move(hooks)) {}

void WindowGrowth::hold(int x, int y, int width, int height, int dx, int dy) {
  hold(Growth{x, y, width, height, dx, dy, std::nullopt});
}

void WindowGrowth::hold(Growth g) {
  end_opening();
  const bool was_unseen = m_growth && m_growth->unseen;
  // The window keeps showing its last picture (the strip in its place)
  // until it grows: GTK would draw the view's old, smaller picture at the
  // view's new origin meanwhile.
  if (!m_growth) keep_picture();
  if (!m_growth || m_growth->width != g.width || m_growth->height != g.height) {
    m_page_painted = false;
    m_view_drew = false;
    answer();  // a word about another size
  }
  g.unseen = g.width == m_unseen_width && g.height == m_unseen_height;
  if (!g.unseen) m_unseen_width = m_unseen_height = 0;
  m_growth = g;
  bench_mark(g.unseen ? "growth-held-unseen" : "growth-held");
  if (g.unseen) {
    m_growth_timer.reset();
  } else if (!m_growth_timer) {
    m_growth_timer.reset(g_timeout_add(
        kGrowthWaitMs,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<WindowGrowth*>(d);
          self->m_growth_timer.release();
          bench_mark("growth-unpainted");
          self->commit();
          return G_SOURCE_REMOVE;
        },
        this));
  }
  place_held_view();
  // A pointer that came while nobody saw the card finds the strip again.
  if (was_unseen && !g.unseen) {
    m_hooks.repoint_view();
    m_hooks.tell_pointer_inside();
  }
}

void WindowGrowth::hold_unseen(int width, int height) {
  m_unseen_width = width;
  m_unseen_height = height;
  if (m_growth && m_growth->width == width && m_growth->height == height) {
    m_growth->unseen = true;
    m_growth_timer.reset();
    bench_mark("growth-unseen");
  }
}

// GTK gives the view the window's size at every layout; while a growth
// waits, the view keeps its coming size and place.
void WindowGrowth::place_held_view() {
  if (!m_growth) return;
  GtkAllocation area{m_growth->dx, m_growth->dy, m_growth->width, m_growth->height};
  gtk_widget_size_allocate(view_widget(), &area);
}

void WindowGrowth::on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<WindowGrowth*>(data)->place_held_view();
}

void WindowGrowth::keep_picture() {
  GtkWidget* window = window_widget();
  // A growth that ended a moment ago has asked GTK to lay the window out
  // again, and GTK draws nothing until it has: a picture taken now would be
  // empty, and the window would show nothing until the card opened. Lay it
  // out now, as the next frame would.
  gtk_container_check_resize(GTK_CONTAINER(window));
  const int width = gtk_widget_get_allocated_width(window),
            height = gtk_widget_get_allocated_height(window);
  // The window showed the last growth's picture, not WebKit's late one.
  if (m_settling_picture && same_size(m_settling_picture.get(), width, height) &&
      !view_picture_fits(view_widget())) {
    m_kept_picture = std::move(m_settling_picture);
    return;
  }
  m_kept_picture.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(m_kept_picture.get());
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  // Nor an empty one of the window's size, which WebKit may hand over for
  // a moment (as it does before a page's first frame).
  if (m_settling_picture && same_size(m_settling_picture.get(), width, height) &&
      !has_ink(m_kept_picture.get(), width, height))
    m_kept_picture = std::move(m_settling_picture);
}

gboolean WindowGrowth::on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
  auto* self = static_cast<WindowGrowth*>(data);
  if (self->m_opening && !self->m_growth) {
    // The page's picture through the opening's clip: the web process draws
    // nothing for these frames.
    const Opening& o = *self->m_opening;
    // As the window grows, GTK may lay the view out once more at the old
    // size, and WebKit then hands over a picture of the strip, which would
    // show at the grown window's left corner: the clip shows the card's
    // last picture meanwhile, or the strip in its place before the first.
    const bool card_drawn = has_size(view_picture(self->view_widget()), o.width, o.height);
    // GTK has not heard of the grown size yet: what it draws now lands at
    // the grown window's left corner, where the clip's first frame does
    // not go. The window keeps the strip at its top centre meanwhile.
    if (gtk_widget_get_allocated_width(window) < o.width ||
        gtk_widget_get_allocated_height(window) < o.height ||
        (!card_drawn && !self->m_opening_picture)) {
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
      cairo_paint(cr);
      if (o.before) paint_at_top_centre(cr, o.before.get(), o.width);
      cairo_restore(cr);
      return TRUE;
    }
    const gint64 now = gdk_frame_clock_get_frame_time(gtk_widget_get_frame_clock(window));
    // The clip at no progress would show the card's middle in the strip's
    // shape, which says nothing: the first frame shown is the second.
    const double elapsed =
        o.start_us < 0 ? kFrameMs : static_cast<double>(now - o.start_us) / 1000.0;
    ClipFrame f = opening_clip_frame(o.clip, o.width, o.height, elapsed);
    // Until GTK has heard of the window's new size, the view may still lie
    // where it lay in the old window: the clip goes with it.
    GtkAllocation view{};
    gtk_widget_get_allocation(self->view_widget(), &view);
    f.x += view.x;
    f.y += view.y;
    // The view draws its whole picture unclipped into a surface of its own
    // (it draws nothing where a clip keeps part of its picture out), which
    // then shows through the clip.
    const int width = gtk_widget_get_allocated_width(window),
              height = gtk_widget_get_allocated_height(window);
    const bool kept = self->m_opening_picture &&
                      same_size(self->m_opening_picture.get(), width, height) && !card_drawn;
    if (!kept) {
      if (!self->m_opening_picture || !same_size(self->m_opening_picture.get(), width, height))
        self->m_opening_picture.reset(
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
      cairo_t* picture = cairo_create(self->m_opening_picture.get());
      cairo_set_operator(picture, CAIRO_OPERATOR_CLEAR);
      cairo_paint(picture);
      cairo_set_operator(picture, CAIRO_OPERATOR_OVER);
      gtk_container_propagate_draw(GTK_CONTAINER(window), self->view_widget(), picture);
      cairo_destroy(picture);
    }
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const double r = std::clamp(f.radius, 0.0, std::min(f.width, f.height) / 2);
    cairo_new_path(cr);
    cairo_move_to(cr, f.x, f.y);
    cairo_line_to(cr, f.x + f.width, f.y);
    cairo_arc(cr, f.x + f.width - r, f.y + f.height - r, r, 0, G_PI / 2);
    cairo_arc(cr, f.x + r, f.y + f.height - r, r, G_PI / 2, G_PI);
    cairo_close_path(cr);
    cairo_clip(cr);
    cairo_set_source_surface(cr, self->m_opening_picture.get(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
  }
  if (!self->m_growth) return self->draw_settling(window, cr) || self->draw_before_page_shown(cr);
  if (!self->m_kept_picture) return FALSE;
  // The view still draws its newest picture, where it is not seen: WebKit
  // makes its next frame only once the last one has been drawn. What it
  // draws tells whether its picture has the coming size yet: the page's
  // word that it has painted that size comes before WebKit hands the
  // picture over, and until then the view draws its last picture, of the
  // old size, or nothing. A window that then showed the view would show
  // nothing where the pelora goes, or a corner of the card.
  //
  // Only the picture it draws now counts. Pictures made for a size the view
  // had before may still come after one of the coming size: after the card
  // nobody saw, the strip asked for next showed the strip from before it,
  // then the unseen card's late picture, then the new strip.
  const Growth& g = *self->m_growth;
  const ViewPicture drawn = view_picture(self->view_widget());
  const bool drawn_fits = has_size(drawn, g.width, g.height);
  if (!self->m_view_drew && drawn_fits) {
    self->m_view_drew = true;
    bench_mark("growth-drawn");
  }
  const bool ready = drawn_fits && self->m_page_painted;
  // A window that shrinks shows the view's new, smaller picture in its
  // place before it shrinks: the X server keeps the top centre of the
  // window's last picture as it shrinks, which would otherwise be a band
  // of the card cut to the strip's size until GTK draws again.
  const bool shrinks = self->shrinks();
  // Not from inside the window's drawing; after this frame.
  if (ready && !self->m_commit_source)
    self->m_commit_source.reset(g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer d) -> gboolean {
          auto* growth = static_cast<WindowGrowth*>(d);
          growth->m_commit_source.release();
          growth->commit();
          return G_SOURCE_REMOVE;
        },
        self, nullptr));
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (ready && shrinks) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, g.dx, g.dy, g.width, g.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, drawn.picture.get(), g.dx, g.dy);
  } else {
    cairo_set_source_surface(cr, self->m_kept_picture.get(), 0, 0);
  }
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;
}

bool WindowGrowth::draw_settling(GtkWidget* window, cairo_t* cr) {
  if (!m_settling_picture ||
      !same_size(m_settling_picture.get(), gtk_widget_get_allocated_width(window),
                 gtk_widget_get_allocated_height(window)) ||
      view_picture_fits(view_widget()))
    return false;
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, m_settling_picture.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

bool WindowGrowth::draw_before_page_shown(cairo_t* cr) {
  if (m_page_shown) return false;
  GtkAllocation area{};
  gtk_widget_get_allocation(view_widget(), &area);
  const ViewPicture drawn = view_picture(view_widget());
  const bool ink = has_ink(drawn.picture.get(), area.width, area.height);
  if (ink && has_size(drawn, area.width, area.height)) {
    m_page_shown = true;
    m_page_shown_timer.reset();
    return false;
  }
  // A picture of another size that never gives way to one of the view's
  // own is shown after all, as a growth that waits for one is.
  if (ink && !m_page_shown_timer)
    m_page_shown_timer.reset(g_timeout_add(
        kGrowthWaitMs,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<WindowGrowth*>(d);
          self->m_page_shown_timer.release();
          self->m_page_shown = true;
          gtk_widget_queue_draw(self->window_widget());
          return G_SOURCE_REMOVE;
        },
        this));
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  return true;
}

void WindowGrowth::drop() {
  // The view goes back to the window's size and place.
  if (m_growth) gtk_widget_queue_resize(view_widget());
  if (m_kept_picture) settle(std::move(m_kept_picture));
  const bool was_unseen = m_growth && m_growth->unseen;
  m_growth.reset();
  m_unseen_width = m_unseen_height = 0;
  m_growth_timer.reset();
  m_commit_source.reset();
  answer();
  if (was_unseen) m_hooks.tell_pointer_inside();
}

void WindowGrowth::settle(Surface shown) {
  m_settling_picture = std::move(shown);
  m_settling_timer.reset(g_timeout_add(
      kSettlingMs,
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<WindowGrowth*>(d);
        self->m_settling_timer.release();
        self->m_settling_picture.reset();
        return G_SOURCE_REMOVE;
      },
      this));
}

void WindowGrowth::page_loading() {
  m_page_tells_paint = false;
  m_page_shown = false;
  m_page_shown_timer.reset();
  drop();
  m_unseen_width = m_unseen_height = 0;
  end_opening();
}

void WindowGrowth::answer() {
  auto answers = std::move(m_answers);
  m_answers.clear();
  for (auto& answer : answers) answer();
}

void WindowGrowth::commit() {
  if (!m_growth) return;
  const Growth g = *m_growth;
  std::vector<std::function<void()>> answers;
  if (g.opening) answers.swap(m_answers);
  // An opening shows the strip until GTK hears of the grown size.
  Surface before;
  if (g.opening) before = std::move(m_kept_picture);
  // The X server keeps the window's last picture at its top centre as it
  // grows (the window's bit gravity), where the strip is: GTK draws the
  // view's picture over it once it has heard of the new size.
  m_hooks.place_window(g.x, g.y, g.width, g.height);
  // The X server has the new size before the page hears that it has grown.
  gdk_display_flush(gtk_widget_get_display(window_widget()));
  drop();
  // The first picture at the new size is already the clip's first frame.
  if (g.opening)
    start_opening(*g.opening, g.width, g.height, std::move(before), std::move(answers));
  bench_mark("growth-committed");
}

// The page has painted a frame of this size.
void WindowGrowth::page_painted(int width, int height, std::optional<OpeningClip> clip,
                                std::function<void()> answer) {
  m_page_tells_paint = true;
  bench_mark("page-painted");
  if (!m_growth || m_growth->width != width || m_growth->height != height || m_growth->unseen) {
    answer();
    return;
  }
  m_answers.push_back(std::move(answer));
  // Only a window that grows opens through a clip.
  if (GdkWindow* shown = gtk_widget_get_window(window_widget());
      clip && shown && m_growth->width >= gdk_window_get_width(shown) &&
      m_growth->height >= gdk_window_get_height(shown)) {
    m_growth->opening = clip;
  }
  m_page_painted = true;
  // The view's picture now, not one it drew before the page's word: the
  // window's next draw commits once the view draws this size.
  if (!has_size(view_picture(view_widget()), width, height)) return;
  // A window that shrinks first shows the new picture in its place, and
  // shrinks after that frame.
  if (shrinks())
    gtk_widget_queue_draw(window_widget());
  else
    commit();
}

bool WindowGrowth::shrinks() const {
  GtkWidget* window = window_widget();
  return m_growth && m_growth->width <= gtk_widget_get_allocated_width(window) &&
         m_growth->height <= gtk_widget_get_allocated_height(window);
}

void WindowGrowth::start_opening(const OpeningClip& clip, int width, int height, Surface before,
                                 std::vector<std::function<void()>> answers) {
  end_opening();
  m_opening = Opening{clip, width, height, -1, -1, std::move(answers), std::move(before)};
  m_opening_tick.reset(
      window_widget(),
      gtk_widget_add_tick_callback(window_widget(), &WindowGrowth::on_opening_tick, this, nullptr));
  gtk_widget_queue_draw(window_widget());
}

void WindowGrowth::end_opening() {
  if (!m_opening) return;
  Opening ended = std::move(*m_opening);
  m_opening.reset();
  m_opening_tick.reset();
  // The clip's last frame showed the whole card. WebKit may still hand over
  // a picture made for the strip, which the grown window would show at its
  // left corner: the card stays meanwhile, or the strip in its place where
  // no picture of the card came during the clip.
  if (m_opening_picture)
    settle(std::move(m_opening_picture));
  else if (ended.before)
    settle(centred_at_top(ended.before.get(), ended.width, ended.height));
  bench_mark("opening-ended");
  gtk_widget_queue_draw(window_widget());
  for (auto& answer : ended.answers) answer();
}

gboolean WindowGrowth::on_opening_tick(GtkWidget* window, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<WindowGrowth*>(data);
  if (!self->m_opening) {
    self->m_opening_tick.release();
    return G_SOURCE_REMOVE;
  }
  // Timed from the first frame the grown window shows: GTK may not have
  // heard of the new size yet, and a frame drawn before that is not seen.
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (self->m_opening->asked_us < 0) self->m_opening->asked_us = now;
  if (gtk_widget_get_allocated_width(window) != self->m_opening->width ||
      gtk_widget_get_allocated_height(window) != self->m_opening->height) {
    // A window that never gets its size opens without the clip.
    if (now - self->m_opening->asked_us > kSizeWaitUs) {
      self->m_opening_tick.release();
      self->end_opening();
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }
  if (self->m_opening->start_us < 0)
    self->m_opening->start_us = now - static_cast<gint64>(kFrameMs * 1000);
  if (static_cast<double>(now - self->m_opening->start_us) / 1000.0 >= self->m_opening->clip.ms) {
    // Returning G_SOURCE_REMOVE drops the callback.
    self->m_opening_tick.release();
    self->end_opening();
    return G_SOURCE_REMOVE;
  }
  gtk_widget_queue_draw(window);
  return G_SOURCE_CONTINUE;
}

}  // namespace peloryx::shell
