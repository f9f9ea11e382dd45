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
    m_growth = std::make_unique<shell::WindowGrowth>(
        m_window, m_view, [this](int x, int y, int width, int height) {
          gtk_widget_set_size_request(GTK_WIDGET(m_view), width, height);
          gtk_window_resize(m_window, width, height);
          gtk_window_move(m_window, x, y);
        });
    g_signal_connect(m_window, "draw", G_CALLBACK(&shell::WindowGrowth::on_window_draw),
                     m_growth.get());
    g_signal_connect_after(m_window, "size-allocate",
                           G_CALLBACK(&shell::WindowGrowth::on_window_allocated), m_growth.get());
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

  // The page has drawn its first state, the strip, and the window shows it.
  void show_first_state(cairo_surface_t* strip) {
    g_handed = strip;
    m_growth->page_painted(190, 34, std::nullopt, [] {});
    ASSERT_EQ(shown(), 190 * 34);
  }

  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<shell::WindowGrowth> m_growth;
};

}  // namespace

using Phase = shell::WindowGrowth::Phase;

// The strip's first picture shows what the page's first refresh brought: the
// window shows nothing until the page says its first state is drawn, and
// then only a picture of the view's size (a busy start first handed over one
// laid out for the window's size before the page set the strip's, the
// strip's corner at the window's left) with something in it (the page draws
// nothing before its first state, and WebKit may hand over a frame from
// before the word after it). A reloaded page waits the same way.
TEST_F(WindowGrowthTest, NothingShowsBeforeThePageSaysItsFirstStateIsDrawn) {
  const util::SurfacePtr old_size = picture(540, 50, 175, 190);
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr empty = picture(190, 34);
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load == 0 ? "first load" : "reload");
    EXPECT_EQ(shown_with(old_size.get()), 0);
    EXPECT_EQ(shown_with(strip.get()), 0) << "the clock before the first refresh";
    g_handed = old_size.get();
    m_growth->page_painted(190, 34, std::nullopt, [] {});
    EXPECT_EQ(shown(), 0);
    EXPECT_EQ(shown_with(empty.get()), 0);
    EXPECT_EQ(m_growth->phase(), Phase::kFirstPicture) << "an empty picture taken for the strip";
    EXPECT_EQ(shown_with(strip.get()), 190 * 34);
    EXPECT_EQ(m_growth->phase(), Phase::kShowing);
    m_growth->page_loading();
  }
}

// A page whose picture never fits the window is shown after a while as it
// is, centred at the top: never at the window's corner.
TEST_F(WindowGrowthTest, APictureThatNeverFitsShowsCentredAtTheTop) {
  const util::SurfacePtr old_size = picture(540, 50, 175, 190);
  EXPECT_EQ(shown_with(old_size.get()), 0);
  m_growth->page_painted(190, 34, std::nullopt, [] {});
  ASSERT_TRUE(pump_until([&] { return shown() > 0; }, 20000));
  EXPECT_EQ(shown(), 190 * 34) << "not the picture's middle";
}

// A growth goes on screen only once the page has said it painted the new
// size and WebKit has handed that picture over, in either order, however
// long that takes: until then the strip stays in its place.
TEST_F(WindowGrowthTest, AGrowthWaitsForThePagesPictureHoweverLong) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  show_first_state(strip.get());
  for (const bool word_first : {true, false}) {
    SCOPED_TRACE(word_first ? "the page's word first" : "WebKit's picture first");
    m_growth->hold(0, 0, 580, 228, -195, 0);
    bool answered = false;
    if (word_first)
      m_growth->page_painted(580, 228, std::nullopt, [&] { answered = true; });
    else
      g_handed = card.get();
    // Longer than any wait there ever was for a page that does not answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
    pump_until([&] {
      EXPECT_EQ(shown(), 190 * 34);
      return std::chrono::steady_clock::now() > until;
    });
    EXPECT_EQ(m_growth->phase(), Phase::kHeld);
    EXPECT_FALSE(answered);
    if (word_first)
      g_handed = card.get();
    else
      m_growth->page_painted(580, 228, std::nullopt, [&] { answered = true; });
    EXPECT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return answered;
    }));
    ASSERT_TRUE(pump_until([&] { return m_growth->phase() == Phase::kShowing; }));
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(m_window)), 580);
    EXPECT_EQ(shown_between(580, 228, 0, 580), 580 * 228);
    // Back to the strip for the next round.
    m_growth->hold(195, 0, 190, 34, 195, 0);
    m_growth->page_painted(190, 34, std::nullopt, [] {});
    g_handed = strip.get();
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return m_growth->phase() == Phase::kShowing &&
             gtk_widget_get_allocated_width(GTK_WIDGET(m_window)) == 190;
    }));
    ASSERT_EQ(shown(), 190 * 34);
  }
}

// A collapse keeps the card until WebKit hands over the strip: a late
// picture of the card, handed over after the page said it painted the
// strip, is not cut to the strip's size.
TEST_F(WindowGrowthTest, AShrinkShowsTheNewPictureOnlyOnceItComes) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 195, 190);
  show_first_state(strip.get());
  m_growth->hold(0, 0, 580, 228, -195, 0);
  g_handed = card.get();
  m_growth->page_painted(580, 228, std::nullopt, [] {});
  ASSERT_TRUE(pump_until([&] {
    shown_between(580, 228, 0, 580);
    return m_growth->phase() == Phase::kShowing;
  }));
  m_growth->hold(195, 0, 190, 34, 195, 0);
  m_growth->page_painted(190, 34, std::nullopt, [] {});
  for (int frame = 0; frame < 3; ++frame)
    EXPECT_EQ(shown_between(580, 228, 195, 385), 190 * 228) << "frame " << frame;
  EXPECT_EQ(m_growth->phase(), Phase::kHeld);
  g_handed = strip.get();
  EXPECT_TRUE(pump_until([&] {
    shown_between(580, 228, 0, 580);
    return !m_growth->held();
  }));
  ASSERT_TRUE(
      pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(m_window)) == 190; }));
  EXPECT_EQ(shown(), 190 * 34);
}

// An opening during which WebKit handed over no picture of the card, only a
// late one made for the strip: once the clip is over, the grown window shows
// the strip in its place until the card's picture comes, not the late
// picture at its left corner.
TEST_F(WindowGrowthTest, AnOpeningWithoutTheCardsPictureEndsOnTheStripInItsPlace) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  show_first_state(strip.get());
  m_growth->hold(0, 0, 580, 228, -195, 0);
  g_handed = card.get();
  shell::OpeningClip clip;
  clip.from_width = 190;
  clip.from_height = 34;
  clip.ms = 100;
  bool answered = false;
  m_growth->page_painted(580, 228, clip, [&] { answered = true; });
  ASSERT_TRUE(pump_until([&] {
    shown();
    return !m_growth->held();
  }));
  g_handed = strip.get();
  ASSERT_TRUE(pump_until([&] { return answered; }));
  ASSERT_TRUE(
      pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(m_window)) == 580; }));
  EXPECT_EQ(shown_between(580, 228, 0, 190), 0) << "the late picture shows at the corner";
  EXPECT_EQ(shown_between(580, 228, 195, 385), 190 * 34) << "the strip is not in its place";
  // The card's picture, once it comes, shows.
  g_handed = card.get();
  EXPECT_EQ(shown_between(580, 228, 0, 580), 580 * 228);
}
