// What the window shows of the view's pictures, with a stand-in for the web
// view that draws whatever picture it was last handed, of whatever size, as
// WebKit draws the last picture the web process sent.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gui_harness.hpp"
#include "shell/window_growth.hpp"
#include "support/process.hpp"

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
        m_window, m_view,
        [this](int x, int y, int width, int height) {
          gtk_widget_set_size_request(GTK_WIDGET(m_view), width, height);
          gtk_window_resize(m_window, width, height);
          gtk_window_move(m_window, x, y);
        },
        m_held_limit_ms);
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

  // The strip grows to the card (580 x 228) and shows it.
  void grow_to_card(cairo_surface_t* card) {
    m_growth->hold(0, 0, 580, 228, -195, 0);
    g_handed = card;
    m_growth->page_painted(580, 228, std::nullopt, [] {});
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return m_growth->phase() == shell::WindowGrowth::Phase::kShowing &&
             gtk_widget_get_allocated_width(GTK_WIDGET(m_window)) == 580;
    }));
  }

  // The card goes back to the strip (190 x 34), shown in its place.
  void back_to_strip(cairo_surface_t* strip) {
    m_growth->hold(195, 0, 190, 34, 195, 0);
    g_handed = strip;
    m_growth->page_painted(190, 34, std::nullopt, [] {});
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return m_growth->phase() == shell::WindowGrowth::Phase::kShowing && window_width() == 190;
    }));
  }

  int window_width() const { return gtk_widget_get_allocated_width(GTK_WIDGET(m_window)); }

  guint m_held_limit_ms = shell::WindowGrowth::kHeldLimitMs;
  GtkWindow* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  std::unique_ptr<shell::WindowGrowth> m_growth;
};

// The same with a short wait for a change's word and picture.
class ShortHeldLimit : public WindowGrowthTest {
 protected:
  static constexpr guint kLimitMs = 300;
  ShortHeldLimit() { m_held_limit_ms = kLimitMs; }
};

// A window of another program below the growth's, over the whole card's
// place, and clicks from outside (as a person's) that land on one or the
// other.
class WindowBelow : public ShortHeldLimit {
 protected:
  enum class Landed { kOnTheWindow, kBelow, kNowhere };

  void SetUp() override {
    ShortHeldLimit::SetUp();
    if (HasFatalFailure()) return;
    // The strip in its place above the card's: at the top centre of a
    // window 580 wide at the screen's corner.
    gtk_window_move(m_window, 195, 0);
    ASSERT_TRUE(pump_until([&] {
      int x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(m_window)), &x, &y);
      return x == 195 && y == 0;
    }));
    // Both in this process: GDK hands a press's release to the window that
    // took the press only when it hears of it.
    gtk_widget_add_events(GTK_WIDGET(m_window), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(m_window, "button-press-event", G_CALLBACK(&WindowBelow::count_press),
                     &m_on_window);
    m_below = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(m_below, FALSE);
    gtk_window_set_default_size(m_below, 600, 240);
    gtk_widget_add_events(GTK_WIDGET(m_below), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(m_below, "button-press-event", G_CALLBACK(&WindowBelow::count_press),
                     &m_on_below);
    gtk_widget_show_all(GTK_WIDGET(m_below));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(m_below)); }));
    gtk_window_move(m_below, 0, 0);
    gdk_window_lower(gtk_widget_get_window(GTK_WIDGET(m_below)));
    gdk_display_sync(gdk_display_get_default());
    ASSERT_EQ(click(290, 17), Landed::kOnTheWindow)
        << "the strip does not lie over the window below";
  }
  void TearDown() override {
    gtk_widget_destroy(GTK_WIDGET(m_below));
    WindowGrowthTest::TearDown();
  }

  static gboolean count_press(GtkWidget*, GdkEventButton* event, gpointer counter) {
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // not a double click's second
    ++*static_cast<int*>(counter);
    return TRUE;
  }

  // Where a click at (x, y) on the screen lands.
  Landed click(int x, int y) {
    const int window = m_on_window, below = m_on_below;
    // The loop runs on past the frame drawn last (what goes out after it),
    // and what the window asked of the X server is out.
    for (int turn = 0; turn < 100 && g_main_context_pending(nullptr); ++turn)
      g_main_context_iteration(nullptr, FALSE);
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(
        run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}),
        0);
    pump_until([&] { return m_on_window != window || m_on_below != below; }, 10000);
    return m_on_window != window ? Landed::kOnTheWindow
           : m_on_below != below ? Landed::kBelow
                                 : Landed::kNowhere;
  }

  GtkWindow* m_below = nullptr;
  int m_on_window = 0, m_on_below = 0;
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
// size and WebKit has handed that picture over, in either order, for as long
// as the change waits: until then the strip stays in its place.
TEST_F(WindowGrowthTest, AGrowthWaitsForThePagesPicture) {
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
    // Longer than the page waits for its view to take a size (1.5 s), short
    // of the change's own limit.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(shell::WindowGrowth::kHeldLimitMs - 1000);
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

// The page says it painted a size before the shell holds the change to it
// (it stopped waiting for its view, the resize came late): the word counts
// for that change, and the window takes the size as soon as WebKit's picture
// fits. A word for another size, or one followed by a change to another
// size, does not count.
TEST_F(WindowGrowthTest, AWordBeforeItsChangeCountsForThatSizeOnly) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  struct Case {
    const char* name;
    int word_width, word_height;
    bool another_change_between;
    bool counts;
  };
  const Case cases[] = {
      {"the strip's word before its shrink", 190, 34, false, true},
      {"a word for the alert's size", 340, 56, false, false},
      {"the strip's word, then a change to the tall card", 190, 34, true, false},
  };
  show_first_state(strip.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grow_to_card(card.get());
    bool early_answered = false;
    m_growth->page_painted(c.word_width, c.word_height, std::nullopt,
                           [&] { early_answered = true; });
    EXPECT_TRUE(early_answered) << "no change to that size waits: answered at once";
    if (c.another_change_between) m_growth->hold(0, 0, 580, 276, 0, 0);
    m_growth->hold(195, 0, 190, 34, 195, 0);
    g_handed = strip.get();
    if (c.counts) {
      EXPECT_TRUE(pump_until(
          [&] {
            shown_between(580, 228, 0, 580);
            return m_growth->phase() == Phase::kShowing && window_width() == 190;
          },
          shell::WindowGrowth::kHeldLimitMs - 1000))
          << "the word before the change was forgotten";
    } else {
      pump_for(300);
      EXPECT_EQ(m_growth->phase(), Phase::kHeld);
      EXPECT_EQ(window_width(), 580);
      m_growth->page_painted(190, 34, std::nullopt, [] {});
      EXPECT_TRUE(pump_until([&] {
        shown_between(580, 228, 0, 580);
        return m_growth->phase() == Phase::kShowing && window_width() == 190;
      }));
    }
    EXPECT_EQ(shown(), 190 * 34);
  }
}

// A change whose word or picture never comes is made once its wait is over.
// The window then shows WebKit's picture only where it fits: a shrink whose
// picture never came shows nothing of the card cut to the strip, a growth
// keeps the strip in its place, until WebKit's picture comes.
TEST_F(ShortHeldLimit, AChangeWhoseWordOrPictureNeverComesIsMadeAfterItsWait) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  struct Case {
    const char* name;
    bool shrink;
    bool word;     // the page's word comes
    bool picture;  // WebKit hands over the new size's picture
  };
  const Case cases[] = {
      {"a shrink without the page's word", true, false, true},
      {"a shrink without WebKit's picture", true, true, false},
      {"a growth without the page's word", false, false, true},
      {"a growth without WebKit's picture", false, true, false},
  };
  show_first_state(strip.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shrink) {
      grow_to_card(card.get());
      m_growth->hold(195, 0, 190, 34, 195, 0);
    } else {
      m_growth->hold(0, 0, 580, 228, -195, 0);
    }
    const int width = c.shrink ? 190 : 580, height = c.shrink ? 34 : 228;
    cairo_surface_t* coming = c.shrink ? strip.get() : card.get();
    cairo_surface_t* before = c.shrink ? card.get() : strip.get();
    g_handed = c.picture ? coming : before;
    bool answered = false;
    if (c.word) m_growth->page_painted(width, height, std::nullopt, [&] { answered = true; });
    EXPECT_EQ(m_growth->phase(), Phase::kHeld);
    ASSERT_TRUE(pump_until(
        [&] {
          shown_between(580, 228, 0, 580);
          return !m_growth->held() && window_width() == width;
        },
        20000))
        << "the change waits for good";
    EXPECT_EQ(answered, c.word) << "the page's word is answered once the window has its size";
    if (c.picture) {
      ASSERT_TRUE(pump_until([&] {
        shown_between(580, 228, 0, 580);
        return m_growth->phase() == Phase::kShowing;
      }));
      EXPECT_EQ(shown_between(width, height, 0, width), width * height);
    } else if (c.shrink) {
      EXPECT_EQ(shown(), 0) << "the card cut to the strip's size";
    } else {
      EXPECT_EQ(shown_between(580, 228, 0, 195), 0) << "beside the strip's place";
      EXPECT_EQ(shown_between(580, 228, 195, 385), 190 * 34) << "the strip is not in its place";
    }
    // WebKit's picture, once it comes, shows.
    g_handed = coming;
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return m_growth->phase() == Phase::kShowing;
    }));
    EXPECT_EQ(shown_between(width, height, 0, width), width * height);
    if (!c.shrink) {
      // Back to the strip for the next case.
      ASSERT_NO_FATAL_FAILURE(back_to_strip(strip.get()));
    }
  }
}

// A window that grew while the card's picture has not come shows only the
// strip in its place, and a click beside it, where the card will be, goes
// to the window below, for as long as that lasts: through the wait for the
// page's word and picture, after that wait, and after the wait for a
// picture that fits. Once the card shows, the window takes the click.
TEST_F(WindowBelow, AClickWhereTheWindowShowsNothingGoesToTheWindowBelow) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  show_first_state(strip.get());
  m_growth->hold(0, 0, 580, 228, -195, 0);
  EXPECT_EQ(click(60, 150), Landed::kBelow) << "while the growth waits";
  ASSERT_TRUE(pump_until([&] {
    shown_between(580, 228, 0, 580);
    return !m_growth->held() && window_width() == 580;
  }));
  ASSERT_EQ(m_growth->phase(), Phase::kSettling);
  EXPECT_EQ(click(60, 150), Landed::kBelow) << "the grown window shows only the strip";
  EXPECT_EQ(click(570, 220), Landed::kBelow) << "at the card's far corner";
  EXPECT_EQ(click(290, 17), Landed::kOnTheWindow) << "on the strip";
  // Past the wait for a picture that fits (4 s): WebKit's picture, the
  // strip's, shows centred at the top, and the window takes the pointer
  // still only there.
  pump_for(4500);
  EXPECT_EQ(shown_between(580, 228, 0, 190), 0);
  EXPECT_GE(shown_between(580, 228, 190, 390), 190 * 34);
  EXPECT_EQ(m_growth->phase(), Phase::kSettling);
  EXPECT_EQ(click(60, 150), Landed::kBelow) << "after the wait for a picture that fits";
  EXPECT_EQ(click(290, 17), Landed::kOnTheWindow) << "on the strip, after the wait";
  // The card's picture comes: the window shows it and takes the clicks.
  g_handed = card.get();
  ASSERT_TRUE(pump_until([&] {
    shown_between(580, 228, 0, 580);
    return m_growth->phase() == Phase::kShowing;
  }));
  EXPECT_EQ(click(60, 150), Landed::kOnTheWindow) << "on the card";
  EXPECT_EQ(click(570, 220), Landed::kOnTheWindow) << "on the card's far corner";
}

// A growth opens through the page's clip also when the page's word came
// before the shell held the change (the page stopped waiting for its view),
// and when the same change is held again before it is made: a frame of the
// opening shows the card only part of the way.
TEST_F(WindowGrowthTest, TheOpeningClipStaysWithItsSize) {
  const util::SurfacePtr strip = picture(190, 34, 0, 190);
  const util::SurfacePtr card = picture(580, 228, 0, 580);
  shell::OpeningClip clip;
  clip.from_width = 190;
  clip.from_height = 34;
  clip.ms = 4000;
  enum class Order { kWordBeforeHold, kHeldAgain };
  show_first_state(strip.get());
  for (const Order order : {Order::kWordBeforeHold, Order::kHeldAgain}) {
    SCOPED_TRACE(order == Order::kWordBeforeHold ? "the word before its hold" : "held again");
    g_handed = card.get();
    if (order == Order::kWordBeforeHold) {
      m_growth->page_painted(580, 228, clip, [] {});
      m_growth->hold(0, 0, 580, 228, -195, 0);
    } else {
      m_growth->hold(0, 0, 580, 228, -195, 0);
      m_growth->page_painted(580, 228, clip, [] {});
      m_growth->hold(0, 0, 580, 228, -195, 0);
    }
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return !m_growth->held() && window_width() == 580;
    }));
    // The clip is played from the first frame the grown window shows.
    pump_until([&] { return shown_between(580, 228, 0, 580) > 190 * 34; }, 2000);
    const int shown_part = shown_between(580, 228, 0, 580);
    EXPECT_EQ(m_growth->phase(), Phase::kOpening);
    EXPECT_GT(shown_part, 190 * 34 / 2) << "nothing of the card shows";
    EXPECT_LT(shown_part, 580 * 228 * 3 / 4) << "the card shows whole at once";
    // Back to the strip for the next case.
    ASSERT_TRUE(pump_until([&] {
      shown_between(580, 228, 0, 580);
      return m_growth->phase() == Phase::kShowing;
    }));
    ASSERT_NO_FATAL_FAILURE(back_to_strip(strip.get()));
  }
}
