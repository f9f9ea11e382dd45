// What the window shows while the page changes its size: only pictures
// WebKit drew at the window's size and place.
#include "shell/window_growth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/bench_mark.hpp"

namespace peloryx::shell {
namespace {

// How long a page that has drawn something but never hands over a picture
// that fits (or never says its first state is drawn) is waited for before
// the window shows what it has, centred at the top. The page itself shows
// its first state after 2 s at most, whatever its first refresh brought.
constexpr guint kPictureWaitMs = 4000;

// One frame at 60 Hz.
constexpr double kFrameMs = 1000.0 / 60;

// How long an opening waits for GTK to hear of the grown window's size.
constexpr gint64 kSizeWaitUs = 1'000'000;

// WebKit's picture for the view, which lags behind the view's own size: its
// drawing, unclipped (GTK clips a child to its size, and WebKit then draws a
// picture of the old size cut to the new one).
struct Probe {
  util::SurfacePtr picture;
  int width = 0, height = 0;

  // Ink extents are rounded out to whole pixels: a picture may measure one
  // more than its size.
  bool fits(int w, int h) const {
    return width - w >= 0 && width - w <= 1 && height - h >= 0 && height - h <= 1;
  }
};

Probe probe_view(GtkWidget* view) {
  // Bounded: WebKit draws nothing into a surface without a clip of its own.
  const cairo_rectangle_t bounds{0, 0, 8192, 8192};
  Probe p{util::SurfacePtr(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &bounds))};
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

// Whether anything of the picture shows: before the page's first frame
// WebKit hands over a picture with nothing in it.
bool has_ink(const Probe& p) {
  if (p.width <= 0 || p.height <= 0) return false;
  const util::SurfacePtr pixels(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height));
  cairo_t* cr = cairo_create(pixels.get());
  cairo_set_source_surface(cr, p.picture.get(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(pixels.get());
  const unsigned char* data = cairo_image_surface_get_data(pixels.get());
  const int stride = cairo_image_surface_get_stride(pixels.get());
  for (int y = 0; y < p.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < p.width; ++x) {
      if ((row[x] >> 24) != 0) return true;
    }
  }
  return false;
}

// A picture that stays as it is: WebKit reuses its own for later frames.
util::SurfacePtr rasterised(const Probe& p, int width, int height) {
  util::SurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(out.get());
  cairo_set_source_surface(cr, p.picture.get(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

// Clears the window's picture and paints `picture` alone, its top left at
// (x, y); nothing when there is none.
void show_only(cairo_t* cr, cairo_surface_t* picture, double x, double y) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  if (picture) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, picture, x, y);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// The same, centred at the top of a window `width` wide.
void show_at_top_centre(cairo_t* cr, cairo_surface_t* picture, int picture_width, int width) {
  show_only(cr, picture, (width - picture_width) / 2.0, 0);
}

void show_at_top_centre(cairo_t* cr, cairo_surface_t* image, int width) {
  show_at_top_centre(cr, image, image ? cairo_image_surface_get_width(image) : 0, width);
}

// The whole pixels a box drawn at fractions of them touches.
WindowGrowth::Area round_out(double x, double y, double width, double height) {
  if (width <= 0 || height <= 0) return {};
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const int x1 = static_cast<int>(std::ceil(x + width)),
            y1 = static_cast<int>(std::ceil(y + height));
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

WindowGrowth::WindowGrowth(GtkWindow* const& window, WebKitWebView* const& view,
                           std::function<void(int, int, int, int)> place_window,
                           guint held_limit_ms)
    : m_window(window),
      m_view(view),
      m_place_window(std::move(place_window)),
      m_held_limit_ms(held_limit_ms) {}

void WindowGrowth::enter(Phase phase) {
  const Phase from = m_phase;
  m_phase = phase;
  m_picture_wait.reset();
  m_waited = false;
  if (phase != Phase::kHeld) {
    m_held_wait.reset();
    m_held_waited = false;
  }
  if (phase == Phase::kSettling) wait_for_picture();
  // WebKit's pictures as they come fill the window; a page that loads
  // keeps the window as it takes the pointer before its first picture.
  if (phase == Phase::kShowing || phase == Phase::kFirstPicture) take_pointer_in(std::nullopt);
  if (from != phase && m_phase_changed) m_phase_changed(from, phase);
}

WindowGrowth::Area WindowGrowth::kept_area_at(double x, double y) const {
  if (!m_shown) return {};
  return round_out(x + m_shown_area.x, y + m_shown_area.y, m_shown_area.width, m_shown_area.height);
}

WindowGrowth::Area WindowGrowth::kept_area_at_top_centre(int width) const {
  if (!m_shown) return {};
  return kept_area_at((width - cairo_image_surface_get_width(m_shown.get())) / 2.0, 0);
}

void WindowGrowth::take_pointer_in(std::optional<Area> area) {
  m_input_area = area;
  if (m_input_applied && m_applied_area == area) {
    m_input_later.reset();
    return;
  }
  // Less than the window takes now goes out before the frame that shows
  // less; more, once the frame that shows it is out (the window's frame
  // goes to the X server after its drawing).
  const auto within = [](const Area& inner, const Area& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height && inner.cut >= outer.cut;
  };
  const bool more =
      m_input_applied && (!area || (m_applied_area && !within(*area, *m_applied_area)));
  if (!more || !m_drawing) {
    apply_input_area();
    return;
  }
  if (!m_input_later)
    m_input_later.reset(g_idle_add(
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<WindowGrowth*>(d);
          self->m_input_later.release();
          self->apply_input_area();
          return G_SOURCE_REMOVE;
        },
        this));
}

void WindowGrowth::apply_input_area() {
  m_input_later.reset();
  GdkWindow* window = m_window ? gtk_widget_get_window(window_widget()) : nullptr;
  if (!window) {
    m_input_applied = false;
    return;
  }
  // Larger than any window: all of it, whatever size it takes.
  cairo_rectangle_int_t box{0, 0, 32767, 32767};
  if (m_input_area)
    box = {m_input_area->x, m_input_area->y, m_input_area->width, m_input_area->height};
  cairo_region_t* region = cairo_region_create_rectangle(&box);
  if (m_input_area && m_input_area->cut > 0) {
    const int cut = m_input_area->cut, bottom = box.y + box.height - cut;
    const cairo_rectangle_int_t left{box.x, bottom, cut, cut},
        right{box.x + box.width - cut, bottom, cut, cut};
    cairo_region_subtract_rectangle(region, &left);
    cairo_region_subtract_rectangle(region, &right);
  }
  gdk_window_input_shape_combine_region(window, region, 0, 0);
  cairo_region_destroy(region);
  m_applied_area = m_input_area;
  m_input_applied = true;
}

void WindowGrowth::wait_for_picture() {
  if (m_picture_wait || m_waited) return;
  m_picture_wait.reset(g_timeout_add(
      kPictureWaitMs,
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<WindowGrowth*>(d);
        self->m_picture_wait.release();
        self->m_waited = true;
        bench_mark("picture-waited-out");
        gtk_widget_queue_draw(self->window_widget());
        return G_SOURCE_REMOVE;
      },
      this));
}

gboolean WindowGrowth::on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data) {
  return static_cast<WindowGrowth*>(data)->draw(window, cr);
}

bool WindowGrowth::draw(GtkWidget* window, cairo_t* cr) {
  m_drawing = true;
  bool drawn = false;
  switch (m_phase) {
    case Phase::kFirstPicture:
      drawn = draw_first_picture(cr);
      break;
    case Phase::kShowing:
      break;
    case Phase::kHeld:
      drawn = draw_held(cr);
      break;
    case Phase::kOpening:
      drawn = draw_opening(window, cr);
      break;
    case Phase::kSettling:
      drawn = draw_settling(window, cr);
      break;
  }
  m_drawing = false;
  return drawn;
}

bool WindowGrowth::draw_first_picture(cairo_t* cr) {
  GtkAllocation area{};
  gtk_widget_get_allocation(view_widget(), &area);
  const Probe p = probe_view(view_widget());
  // The page draws nothing before its first state: an empty picture after
  // its word is one WebKit made before it, handed over late.
  if (m_page_tells_paint && p.fits(area.width, area.height) && has_ink(p)) {
    bench_mark("first-picture");
    enter(Phase::kShowing);
    show_only(cr, p.picture.get(), area.x, area.y);
    return true;
  }
  // A page that has drawn something is waited for, not forever.
  if (!m_picture_wait && !m_waited && has_ink(p)) wait_for_picture();
  // Laid out for the window's size before the page set its own, WebKit's
  // picture would show the strip's corner: it goes centred at the top.
  if (m_waited)
    show_at_top_centre(cr, p.picture.get(), p.width, area.width);
  else
    show_only(cr, nullptr, 0, 0);
  return true;
}

// The view draws its newest picture where it is not seen: WebKit makes its
// next frame only once the last one has been drawn. Its size tells whether
// it is the page's picture of the coming size yet: the page's word that it
// has painted that size may come before WebKit hands the picture over.
bool WindowGrowth::draw_held(cairo_t* cr) {
  const Growth& g = *m_growth;
  const Probe p = probe_view(view_widget());
  const bool drawn = p.fits(g.width, g.height);
  if (drawn && !m_view_drew) {
    m_view_drew = true;
    bench_mark("growth-drawn");
  }
  if (!m_held_waited && (!drawn || !m_page_painted)) {
    show_only(cr, m_shown.get(), 0, 0);
    return true;
  }
  // Not from inside the window's drawing; after this frame.
  if (!m_commit_source)
    m_commit_source.reset(g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<WindowGrowth*>(d);
          self->m_commit_source.release();
          self->commit();
          return G_SOURCE_REMOVE;
        },
        this, nullptr));
  const GtkAllocation window{0, 0, gtk_widget_get_allocated_width(window_widget()),
                             gtk_widget_get_allocated_height(window_widget())};
  const bool shrinks = g.width <= window.width && g.height <= window.height;
  if (!shrinks) {
    show_only(cr, m_shown.get(), 0, 0);
    return true;
  }
  // A window that shrinks shows the page's new, smaller picture in its
  // place first: the X server keeps the top centre of the window's last
  // picture as it shrinks, which would otherwise be a band of the card cut
  // to the strip's size until GTK draws again. Without that picture (the
  // wait ran out) it shows nothing until WebKit's fits.
  m_shown = drawn ? rasterised(p, g.width, g.height) : nullptr;
  m_shown_area = {0, 0, g.width, g.height};
  show_only(cr, m_shown.get(), g.dx, g.dy);
  take_pointer_in(kept_area_at(g.dx, g.dy));
  return true;
}

bool WindowGrowth::draw_opening(GtkWidget* window, cairo_t* cr) {
  Opening& o = *m_opening;
  // GTK has not heard of the grown size yet: what it draws now lands at the
  // grown window's left corner. The X server keeps the last picture at the
  // top centre meanwhile (the window's bit gravity), where it stays.
  const bool sized = gtk_widget_get_allocated_width(window) >= m_target_width &&
                     gtk_widget_get_allocated_height(window) >= m_target_height;
  if (sized) {
    // As the window grows, GTK may lay the view out once more at the old
    // size, and WebKit then hands over a picture of the strip: the clip
    // keeps the card's last picture meanwhile.
    const Probe p = probe_view(view_widget());
    if (p.fits(m_target_width, m_target_height)) {
      m_shown = rasterised(p, m_target_width, m_target_height);
      m_shown_area = {0, 0, m_target_width, m_target_height};
      o.card_shown = true;
    }
  }
  if (!sized || !o.card_shown) {
    show_at_top_centre(cr, m_shown.get(), m_target_width);
    take_pointer_in(kept_area_at_top_centre(m_target_width));
    return true;
  }
  const gint64 now = gdk_frame_clock_get_frame_time(gtk_widget_get_frame_clock(window));
  // The clip at no progress would show the card's middle in the strip's
  // shape, which says nothing: the first frame shown is the second.
  const double elapsed = o.start_us < 0 ? kFrameMs : static_cast<double>(now - o.start_us) / 1000.0;
  ClipFrame f = opening_clip_frame(o.clip, m_target_width, m_target_height, elapsed);
  // Until GTK has laid the view out in the grown window, it may still lie
  // where it lay in the old one: the picture and the clip go with it.
  GtkAllocation view{};
  gtk_widget_get_allocation(view_widget(), &view);
  f.x += view.x;
  f.y += view.y;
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
  cairo_set_source_surface(cr, m_shown.get(), view.x, view.y);
  cairo_paint(cr);
  cairo_restore(cr);
  // Within the clip's rounded bottom corners nothing shows.
  Area clipped = round_out(f.x, f.y, f.width, f.height);
  clipped.cut = static_cast<int>(std::ceil(r));
  take_pointer_in(clipped);
  return true;
}

bool WindowGrowth::draw_settling(GtkWidget* window, cairo_t* cr) {
  const int width = gtk_widget_get_allocated_width(window),
            height = gtk_widget_get_allocated_height(window);
  const Probe p = probe_view(view_widget());
  if (width == m_target_width && height == m_target_height && p.fits(width, height)) {
    enter(Phase::kShowing);
    show_only(cr, p.picture.get(), 0, 0);
    return true;
  }
  // Centred in the window the X server has now: GTK may not have heard of
  // its new size yet.
  if (m_waited) {
    show_at_top_centre(cr, p.picture.get(), p.width, m_target_width);
    take_pointer_in(round_out((m_target_width - p.width) / 2.0, 0, p.width, p.height));
  } else {
    show_at_top_centre(cr, m_shown.get(), m_target_width);
    take_pointer_in(kept_area_at_top_centre(m_target_width));
  }
  return true;
}

void WindowGrowth::hold(int x, int y, int width, int height, int dx, int dy) {
  if (m_phase == Phase::kOpening) end_opening();
  // The window keeps showing what it shows (the strip in its place) until
  // it has the new size: GTK would draw the view's old, smaller picture at
  // the view's new origin meanwhile.
  if (m_phase != Phase::kHeld) keep_picture();
  // The same change held again keeps the clip the page gave it.
  std::optional<OpeningClip> opening;
  if (m_growth && m_growth->width == width && m_growth->height == height) {
    opening = m_growth->opening;
  } else {
    m_view_drew = false;
    m_commit_source.reset();
    answer();  // a word about another size
    // The page may have painted this size before the change came (it waits
    // for its view to take the size only so long), and its clip with it.
    m_page_painted = m_painted && m_painted->width == width && m_painted->height == height;
    if (m_page_painted)
      opening = clip_if_growing(m_painted->clip, width, height);
    else
      m_painted.reset();
    m_held_wait.reset();
    m_held_waited = false;
  }
  m_growth = Growth{x, y, width, height, dx, dy, opening};
  enter(Phase::kHeld);
  bench_mark("growth-held");
  if (!m_held_wait && !m_held_waited)
    m_held_wait.reset(g_timeout_add(
        m_held_limit_ms,
        +[](gpointer d) -> gboolean {
          auto* self = static_cast<WindowGrowth*>(d);
          self->m_held_wait.release();
          self->wait_out_hold();
          return G_SOURCE_REMOVE;
        },
        this));
  place_held_view();
  gtk_widget_queue_draw(window_widget());
}

// GTK gives the view the window's size at every layout; while a change
// waits, the view keeps its coming size and place.
void WindowGrowth::place_held_view() {
  if (m_phase != Phase::kHeld) return;
  GtkAllocation area{m_growth->dx, m_growth->dy, m_growth->width, m_growth->height};
  gtk_widget_size_allocate(view_widget(), &area);
}

void WindowGrowth::on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data) {
  static_cast<WindowGrowth*>(data)->place_held_view();
}

void WindowGrowth::keep_picture() {
  GtkWidget* window = window_widget();
  // A change that ended a moment ago has asked GTK to lay the window out
  // again, and GTK draws nothing until it has: a picture taken now would be
  // empty. Lay it out now, as the next frame would.
  gtk_container_check_resize(GTK_CONTAINER(window));
  const int width = gtk_widget_get_allocated_width(window),
            height = gtk_widget_get_allocated_height(window);
  // Drawn as the screen shows it: through this phase's own drawing.
  m_shown.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(m_shown.get());
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  // The pointer keeps going where the window showed something.
  m_shown_area = m_input_area.value_or(Area{0, 0, width, height});
}

void WindowGrowth::wait_out_hold() {
  if (m_phase != Phase::kHeld) return;
  bench_mark("growth-waited-out");
  m_held_waited = true;
  // The next frame makes the change, with WebKit's picture if it fits.
  if (gtk_widget_get_mapped(window_widget())) {
    gtk_widget_queue_draw(window_widget());
    return;
  }
  // A window not shown draws no frame.
  m_shown.reset();
  commit();
}

void WindowGrowth::drop() {
  if (m_phase != Phase::kHeld) return;
  m_growth.reset();
  m_commit_source.reset();
  // The view goes back to the window's size and place.
  gtk_widget_queue_resize(view_widget());
  enter(Phase::kShowing);
  answer();
}

void WindowGrowth::page_loading() {
  drop();
  if (m_phase == Phase::kOpening) end_opening();
  m_page_tells_paint = false;
  m_painted.reset();
  m_shown.reset();
  enter(Phase::kFirstPicture);
}

void WindowGrowth::answer() {
  auto answers = std::move(m_answers);
  m_answers.clear();
  for (auto& answer : answers) answer();
}

void WindowGrowth::commit() {
  if (m_phase != Phase::kHeld) return;
  const Growth g = *m_growth;
  m_growth.reset();
  // Until WebKit's picture fits the new size, the window shows its last
  // picture centred at the top, and takes the pointer only there: set with
  // the new size (the shell's placing sets the input shape right after it
  // resizes the window), not after it.
  m_input_area = kept_area_at_top_centre(g.width);
  m_input_applied = false;
  // The X server keeps the window's last picture at its top centre as it
  // grows (the window's bit gravity), where the strip is: GTK draws the
  // page's picture over it once it has heard of the new size.
  m_place_window(g.x, g.y, g.width, g.height);
  if (!m_input_applied) apply_input_area();
  // The X server has the new size before the page hears that it has grown.
  gdk_display_flush(gtk_widget_get_display(window_widget()));
  gtk_widget_queue_resize(view_widget());
  m_target_width = g.width;
  m_target_height = g.height;
  bench_mark("growth-committed");
  if (g.opening) {
    // The page's word is answered once the clip is over.
    m_opening_answers = std::move(m_answers);
    m_answers.clear();
    m_opening = Opening{*g.opening};
    enter(Phase::kOpening);
    m_opening_tick.reset(window_widget(),
                         gtk_widget_add_tick_callback(
                             window_widget(), &WindowGrowth::on_opening_tick, this, nullptr));
  } else {
    enter(Phase::kSettling);
    answer();
  }
  gtk_widget_queue_draw(window_widget());
}

void WindowGrowth::page_painted(int width, int height, std::optional<OpeningClip> clip,
                                std::function<void()> answer) {
  bench_mark("page-painted");
  if (!m_page_tells_paint) {
    m_page_tells_paint = true;
    gtk_widget_queue_draw(window_widget());
  }
  m_painted = Painted{width, height, clip};
  if (m_phase != Phase::kHeld || m_growth->width != width || m_growth->height != height) {
    answer();
    return;
  }
  m_answers.push_back(std::move(answer));
  if (auto opening = clip_if_growing(clip, width, height)) m_growth->opening = opening;
  m_page_painted = true;
  // The next frame commits once WebKit's picture has this size.
  gtk_widget_queue_draw(window_widget());
}

std::optional<OpeningClip> WindowGrowth::clip_if_growing(const std::optional<OpeningClip>& clip,
                                                         int width, int height) const {
  if (clip && width >= gtk_widget_get_allocated_width(window_widget()) &&
      height >= gtk_widget_get_allocated_height(window_widget()))
    return clip;
  return std::nullopt;
}

void WindowGrowth::end_opening() {
  if (m_phase != Phase::kOpening) return;
  m_opening.reset();
  m_opening_tick.reset();
  // The clip's last frame showed the whole card, or the strip in its place
  // where no picture of the card came during the clip; it stays until
  // WebKit's picture fits the window.
  enter(Phase::kSettling);
  bench_mark("opening-ended");
  gtk_widget_queue_draw(window_widget());
  auto answers = std::move(m_opening_answers);
  m_opening_answers.clear();
  for (auto& answer : answers) answer();
}

gboolean WindowGrowth::on_opening_tick(GtkWidget* window, GdkFrameClock* clock, gpointer data) {
  auto* self = static_cast<WindowGrowth*>(data);
  if (self->m_phase != Phase::kOpening) {
    self->m_opening_tick.release();
    return G_SOURCE_REMOVE;
  }
  Opening& o = *self->m_opening;
  // Timed from the first frame the grown window shows: GTK may not have
  // heard of the new size yet, and a frame drawn before that is not seen.
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (o.asked_us < 0) o.asked_us = now;
  const bool sized = gtk_widget_get_allocated_width(window) == self->m_target_width &&
                     gtk_widget_get_allocated_height(window) == self->m_target_height;
  // A window that never gets its size opens without the clip.
  const bool gave_up = !sized && now - o.asked_us > kSizeWaitUs;
  if (sized && o.start_us < 0) o.start_us = now - static_cast<gint64>(kFrameMs * 1000);
  if (gave_up || (sized && static_cast<double>(now - o.start_us) / 1000.0 >= o.clip.ms)) {
    // Returning G_SOURCE_REMOVE drops the callback.
    self->m_opening_tick.release();
    self->end_opening();
    return G_SOURCE_REMOVE;
  }
  gtk_widget_queue_draw(window);
  return G_SOURCE_CONTINUE;
}

}  // namespace peloryx::shell
