#pragma once
// What the window shows while the page changes its size. Only pictures
// WebKit drew at the window's size and place reach the screen:
// - A page that loads shows nothing until it says its first state is drawn
//   (the strip with what its first refresh brought, not the clock before
//   the prayer glance) and WebKit has handed over a picture of the view's
//   size with something drawn in it (the page draws nothing before its first
//   state, and WebKit may hand over a frame from before the word late). A
//   page that never says so shows what it has, centred at the top.
// - A change of size (a growth; a shrink the same way) waits until the page
//   has painted the new size and WebKit has handed that picture over: the
//   view takes the new size at once, placed in the old window where it will
//   lie once the window has its new size, and the window keeps its last
//   picture meanwhile. The page's word counts for the size it names, also
//   when it came before the change was asked for (a page that stopped
//   waiting for its view to take the size). A change whose word or picture
//   never comes is made after a while all the same: the window then shows
//   WebKit's picture once it fits, and nothing of the old one cut to a
//   smaller size.
// - A window that grew then opens through the page's clip (opening_clip.hpp)
//   over the page's finished picture.
// - After any change of size WebKit may still hand over, for a moment, a
//   picture made for the size before; the window keeps its last picture,
//   centred at the top, until WebKit's fits.
// - The window takes the pointer only where its picture shows something:
//   a window that grew while WebKit's picture does not fit yet shows the
//   strip in its place, and a click beside it goes to what lies below.
// Each frame asks WebKit for its picture at most once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "shell/opening_clip.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

class WindowGrowth {
 public:
  enum class Phase {
    kFirstPicture,  // a page loads: nothing shows until it says its first state is drawn
    kShowing,       // the window shows WebKit's pictures as they come
    kHeld,          // a change of size waits for the page's picture of the new size
    kOpening,       // the grown window shows the page's picture through the clip
    kSettling,      // the window changed size: its last picture shows until WebKit's fits
  };

  // How long a change of size waits for the page's word and picture.
  static constexpr guint kHeldLimitMs = 4000;

  // A box in the window, in its own pixels, without squares of `cut` at
  // its bottom corners (where the opening's clip rounds them).
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
    int cut = 0;
    bool operator==(const Area&) const = default;
  };

  // `window` and `view` are the shell's, read at each use: they are built
  // after the growth. `place_window` moves and sizes the window in one step.
  WindowGrowth(GtkWindow* const& window, WebKitWebView* const& view,
               std::function<void(int x, int y, int width, int height)> place_window,
               guint held_limit_ms = kHeldLimitMs);
  WindowGrowth(const WindowGrowth&) = delete;
  WindowGrowth& operator=(const WindowGrowth&) = delete;

  Phase phase() const { return m_phase; }
  // Whether the page has said its first state is drawn: from then on every
  // change of size is held until the page has painted it.
  bool page_tells_paint() const { return m_page_tells_paint; }
  bool held() const { return m_phase == Phase::kHeld; }
  // Whether the window shows the page as WebKit has it laid out: not before
  // its first picture, nor while a change of size waits.
  bool shows_current_page() const {
    return m_phase != Phase::kFirstPicture && m_phase != Phase::kHeld;
  }
  // Whether the window shows WebKit's own picture as it comes, whole: not
  // while a change waits, opens or settles.
  bool shows_page_as_is() const { return m_phase == Phase::kShowing; }

  // Told each time the phase changes, with the phase before and after.
  void on_phase_change(std::function<void(Phase from, Phase to)> changed) {
    m_phase_changed = std::move(changed);
  }

  // Where the window takes the pointer: where its picture shows something.
  // None: the whole window.
  const std::optional<Area>& input_area() const { return m_input_area; }
  // Sets the window's input shape to that area, also when it is set
  // already (after a move or resize drag sources hear of it anew).
  void apply_input_area();

  // Holds the window's change to this place; the view lies at (dx, dy) in
  // the window meanwhile.
  void hold(int x, int y, int width, int height, int dx, int dy);
  // Gives up the change that waits, if any (the caller places the window),
  // and answers the page's word about it.
  void drop();
  // The page has painted a frame of this size. `answer` runs once the window
  // has that size (and the opening's clip, when given, is over): at once
  // unless a change to that size is held. Unless a change to another size
  // is held before, the word also counts for a change to this size held
  // later.
  void page_painted(int width, int height, std::optional<OpeningClip> clip,
                    std::function<void()> answer);
  // A page is loaded anew: what the last one said is forgotten.
  void page_loading();

  // The window's "size-allocate" (connected after GTK's) and "draw".
  static void on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data);
  static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data);

 private:
  using Surface = util::SurfacePtr;
  using Source = util::SourceId;
  using TickCallback = util::CallbackId<GtkWidget, gtk_widget_remove_tick_callback>;

  struct Growth {
    int x, y, width, height;             // the window's place to come
    int dx, dy;                          // the view's offset in the window meanwhile
    std::optional<OpeningClip> opening;  // none: the window shows the page at once
  };
  struct Opening {
    OpeningClip clip;
    gint64 start_us = -1;     // the clip's first frame
    gint64 asked_us = -1;     // the window's first frame after it was asked to grow
    bool card_shown = false;  // WebKit has handed over a picture of the grown size
  };

  GtkWidget* window_widget() const { return GTK_WIDGET(m_window); }
  GtkWidget* view_widget() const { return GTK_WIDGET(m_view); }

  void enter(Phase phase);
  // One frame of each phase; false: GTK draws the view as usual.
  bool draw(GtkWidget* window, cairo_t* cr);
  bool draw_first_picture(cairo_t* cr);
  bool draw_held(cairo_t* cr);
  bool draw_opening(GtkWidget* window, cairo_t* cr);
  bool draw_settling(GtkWidget* window, cairo_t* cr);

  void place_held_view();
  // Keeps what the window shows now, to show it while a change waits.
  void keep_picture();
  // The pointer goes to the window only within `area` (none: all of it).
  void take_pointer_in(std::optional<Area> area);
  // Where the kept picture shows something with its top left at (x, y);
  // nothing without a picture.
  Area kept_area_at(double x, double y) const;
  Area kept_area_at_top_centre(int width) const;
  // The page's clip, when the change to this size grows the window: only a
  // window that grows opens through one.
  std::optional<OpeningClip> clip_if_growing(const std::optional<OpeningClip>& clip, int width,
                                             int height) const;
  void commit();
  void answer();
  void end_opening();
  // The held change's word or picture did not come in time.
  void wait_out_hold();
  // Starts the wait after which a picture that never fits is shown anyway.
  void wait_for_picture();
  static gboolean on_opening_tick(GtkWidget* window, GdkFrameClock* clock, gpointer data);

  GtkWindow* const& m_window;
  WebKitWebView* const& m_view;
  std::function<void(int, int, int, int)> m_place_window;
  guint m_held_limit_ms;

  Phase m_phase = Phase::kFirstPicture;
  bool m_page_tells_paint = false;

  // kHeld: the change that waits, and whether the page has painted it.
  std::optional<Growth> m_growth;
  bool m_page_painted = false;
  bool m_view_drew = false;  // marked once, for the trace
  Source m_commit_source;
  // The change is made once this wait is over, whatever has come.
  Source m_held_wait;
  bool m_held_waited = false;
  // The size the page said last that it painted, with the clip it opens
  // through, forgotten once a change to another size is held: a word that
  // came before its change.
  struct Painted {
    int width, height;
    std::optional<OpeningClip> clip;
  };
  std::optional<Painted> m_painted;
  // The page's words that it has painted the held size, answered once the
  // window has it: what the page reports drawn after that is on screen.
  std::vector<std::function<void()>> m_answers;

  // kOpening: the clip, and the page's words answered when it is over.
  std::optional<Opening> m_opening;
  std::vector<std::function<void()>> m_opening_answers;
  TickCallback m_opening_tick;

  // The one picture the window shows while WebKit's does not fit: in kHeld
  // what it showed before (at its origin), after a change of size the
  // newest picture of the page (centred at the top).
  Surface m_shown;
  // Where m_shown shows something, in its own pixels: a window that showed
  // the strip in its place keeps only that place.
  Area m_shown_area;
  // The window's size asked for last (kOpening, kSettling).
  int m_target_width = 0, m_target_height = 0;

  // A page that never hands over a picture that fits is shown as it is,
  // centred at the top, once this wait is over.
  Source m_picture_wait;
  bool m_waited = false;

  std::function<void(Phase, Phase)> m_phase_changed;
  // The area the window takes the pointer in, and the one its input shape
  // is set to (when m_input_applied). An area larger than the one set goes
  // out once the frame that shows it is out (m_input_later).
  std::optional<Area> m_input_area;
  std::optional<Area> m_applied_area;
  bool m_input_applied = false;
  bool m_drawing = false;
  Source m_input_later;
};

}  // namespace peloryx::shell
