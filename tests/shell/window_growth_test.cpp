// What the window shows of the view's pictures, with a stand-in for the web
// view that draws whatever picture it was last handed, of whatever size, as
// WebKit draws the last picture the web process sent.
#include <gtest/gtest.h>

#include <chrono>

#include "gui_harness.hpp"
#include "shell/window_growth.hpp"

using namespace peloryx;
using namespace peloryx::testing;

namespace {

cairo_surface_t* g_handed = nullptr;

struct StandInView {
  GtkDrawingArea parent;
};
struct StandInViewClass {
  GtkDrawingAreaClass parent_class;
};

G_DEFINE_TYPE(StandInView, stand_in_view, GTK_TYPE_DRAWING_AREA)

gboolean stand_in_view_draw(GtkWidget*, cairo_t* cr) {
  if (g_handed) {
    cairo_set_source_surface(cr, g_handed, 0, 0);
    cairo_paint(cr);
  }
  return FALSE;
}

void stand_in_view_class_init(StandInViewClass* klass) {
  GTK_WIDGET_CLASS(klass)->draw = stand_in_view_draw;
}

void stand_in_view_init(StandInView*) {}

// A picture of `width` x `height`, clear, with an opaque box at x..x+w.
util::SurfacePtr picture(int width, int height, int x = 0, int w = 0) {
  util::SurfacePtr p(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  cairo_t* cr = cairo_create(p.get());
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_rectangle(cr, x, 0, w, height);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Pixels written as a buffer from elsewhere: cairo otherwise knows an
  // untouched surface is clear and draws nothing of it at all.
  cairo_surface_mark_dirty(p.get());
  return p;
}

class WindowGrowthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrivateDisplay::ensure());
    m_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_widget_set_app_paintable(GTK_WIDGET(m_window), TRUE);
    GtkWidget* view = GTK_WIDGET(g_object_new(stand_in_view_get_type(), nullptr));
    m_view = reinterpret_cast<WebKitWebView*>(view);
    gtk_widget_set_size_request(view, 190, 34);
    gtk_container_add(GTK_CONTAINER(m_window), view);
    shell::WindowGrowthHooks hooks;
    hooks.place_window = [this](int x, int y, int width, int height) {
      gtk_widget_set_size_request(GTK_WIDGET(m_view), width, height);
      gtk_window_resize(m_window, width, height);
      gtk_window_move(m_window, x, y);
    };
    hooks.tell_pointer_inside = [] {};
    hooks.repoint_view = [] {};
    m_growth = std::make_unique<shell::WindowGrowth>(m_window, m_view, std::move(hooks));
    g_signal_connect(m_window, "draw", G_CALLBACK(&shell::WindowGrowth::on_window_draw),
                     m_growth.get());
    gtk_widget_show_all(GTK_WIDGET(m_window));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_window)); }));
  }
  void TearDown() override {
    gtk_widget_destroy(GTK_WIDGET(m_window));
    m_growth.reset();
    g_handed = nullptr;
  }

  // Hands the view a picture and answers how many of the window's pixels
  // show something once it is drawn.
  int shown_with(cairo_surface_t* handed) {
    g_handed = handed;
    return shown();
  }
  int shown() { return shown_between(190, 34, 0, 190); }

  // Pixels showing something within x0..x1 of the window drawn at
  // `width` x `height`.
  int shown_between(int width, int height, int x0, int x1) {
    util::SurfacePtr frame(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    cairo_t* cr = cairo_create(frame.get());
    gtk_widget_draw(GTK_WIDGET(m_window), cr);
    cairo_destroy(cr);
    cairo_surface_flush(frame.get());
    int count = 0;
    const unsigned char* data = cairo_image_surface_get_data(frame.get());
    const int stride = cairo_image_surface_get_stride(frame.get());
    for (int y = 0; y < height; ++y) {
      for (int x = x0; x < x1; ++x) {
        if (data[y * stride + x * 4 + 3] != 0) ++count;
      }
    }
    return count;
  }

  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<shell::WindowGrowth> m_growth;
};

}  // namespace

// On a busy start WebKit first handed over a picture of the page laid out for
// the window's size before the page set the strip's: the strip's corner
// showed at the window's left. Nothing shows until the page's picture of
// the view's own size; a reloaded page waits for its own the same way.
TEST_F(WindowGrowthTest, NothingShowsBeforeThePagesFirstPictureOfTheViewsSize) {
  const util::SurfacePtr old_size = picture(540, 50, 175, 190);
  const util::SurfacePtr empty = picture(190, 34);
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "reload");
    EXPECT_EQ(shown_with(old_size.get()), 0);
    EXPECT_EQ(shown_with(empty.get()), 0);
    EXPECT_EQ(shown_with(old_size.get()), 0);
    EXPECT_EQ(shown_with(strip.get()), 190 * 34);
    m_growth->page_loading();
  }
}

// A picture of another size that never gives way is shown after all, once a
// growth would stop waiting for the page.
TEST_F(WindowGrowthTest, APictureOfAnotherSizeShowsAfterTheWait) {
  const util::SurfacePtr old_size = picture(540, 50, 175, 190);
  const auto handed_at = std::chrono::steady_clock::now();
  EXPECT_EQ(shown_with(old_size.get()), 0);
  EXPECT_TRUE(pump_until([&] { return shown() > 0; }, 20000));
  EXPECT_GE(std::chrono::steady_clock::now() - handed_at, std::chrono::milliseconds(2900));
}

// The card's first opening after the unseen one: the view, back at the
// strip's size, may draw an empty picture of that size for a moment (as
// WebKit does before a page's first frame) just as the card is asked for.
// The window keeps showing the strip while the card waits.
TEST_F(WindowGrowthTest, AGrowthKeepsTheStripWhenTheViewsPictureIsEmptyForAMoment) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  ASSERT_EQ(shown_with(strip.get()), 190 * 34);
  // The card, unseen, then back to the strip: the page paints it, the window
  // commits once it has drawn the view's picture of that size.
  m_growth->hold(0, 0, 580, 228, 0, 0);
  m_growth->hold(0, 0, 190, 34, 0, 0);
  m_growth->page_painted(190, 34, std::nullopt, [] {});
  ASSERT_TRUE(pump_until([&] {
    shown();
    return !m_growth->held();
  }));
  // The card is asked for while the view's picture is empty.
  const util::SurfacePtr empty = picture(190, 34);
  g_handed = empty.get();
  m_growth->hold(0, 0, 580, 228, 0, 0);
  EXPECT_EQ(shown(), 190 * 34);
}

// Back to the strip after the card nobody saw: the view still draws the
// strip from before the card when the strip is asked for, and WebKit hands
// over the unseen card's late picture only after that, just as the page
// says it has painted the strip. The window keeps the strip, and shrinks
// only once the view draws the new strip.
TEST_F(WindowGrowthTest, ALatePictureOfTheCardNobodySawIsNotShownInTheStripsPlace) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  // The card's ink lies away from the window's corner, as the real card's
  // rounded edge and margin do.
  const util::SurfacePtr card = picture(580, 228, 195, 190);
  ASSERT_EQ(shown_with(strip.get()), 190 * 34);
  m_growth->hold(0, 0, 580, 228, -195, 0);
  m_growth->hold_unseen(580, 228);
  m_growth->hold(0, 0, 190, 34, 0, 0);
  EXPECT_EQ(shown(), 190 * 34);
  g_handed = card.get();
  m_growth->page_painted(190, 34, std::nullopt, [] {});
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(shown(), 190 * 34) << "frame " << frame;
  EXPECT_TRUE(m_growth->held());
  g_handed = strip.get();
  EXPECT_TRUE(pump_until([&] {
    shown();
    return !m_growth->held();
  }));
  // As the next frame does, lay the window out before it is drawn.
  gtk_container_check_resize(GTK_CONTAINER(m_window));
  EXPECT_EQ(shown(), 190 * 34);
}

// An opening during which WebKit handed over no picture of the card, only a
// late one made for the strip: once the clip is over, the grown window shows
// the strip in its place until the card's picture comes, not the late
// picture at its left corner.
TEST_F(WindowGrowthTest, AnOpeningWithoutTheCardsPictureEndsOnTheStripInItsPlace) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  ASSERT_EQ(shown_with(strip.get()), 190 * 34);
  m_growth->hold(0, 0, 580, 228, -195, 0);
  g_handed = card.get();
  shown();
  shell::OpeningClip clip;
  clip.from_width = 190;
  clip.from_height = 34;
  clip.ms = 100;
  bool answered = false;
  m_growth->page_painted(580, 228, clip, [&] { answered = true; });
  ASSERT_FALSE(m_growth->held());
  g_handed = strip.get();
  ASSERT_TRUE(pump_until([&] { return answered; }));
  ASSERT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(m_window)), 580);
  EXPECT_EQ(shown_between(580, 228, 0, 190), 0) << "the late picture shows at the corner";
  EXPECT_EQ(shown_between(580, 228, 195, 385), 190 * 34) << "the strip is not in its place";
  // The card's picture, once it comes, shows.
  g_handed = card.get();
  EXPECT_EQ(shown_between(580, 228, 0, 580), 580 * 228);
}
