#pragma once
// A window that changes size (a "growth"; a shrink is held the same way)
// waits until the page has painted its new size: the view takes that size
// at once, placed in the old window where it will lie on screen once the
// window has its new size, and the window keeps its last picture
// meanwhile. The window takes the new size when the page says it has
// painted and the view has drawn a picture of that size (or after
// kGrowthWaitMs), so its first picture at the new size is the page's.
// Only a page that tells when it has painted is waited for: it says so
// once after loading.
//
// A growth the page says nobody sees (the card opened once unseen, to
// have the first real opening ready) never reaches the screen: no time
// limit grows the window to it, only the page's next size ends it. The
// pointer arriving meanwhile is told to the page at once, and whether the
// pointer is inside is told again once it has ended, so a hover during it
// is never lost.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <vector>

#include "shell/opening_clip.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

// What a growth asks of the shell around it.
struct WindowGrowthHooks {
  // Moves and sizes the window in one step.
  std::function<void(int x, int y, int width, int height)> place_window;
  // Tells the page the pointer is over the window, when it is.
  std::function<void()> tell_pointer_inside;
  // Tells WebKit where the pointer is after the view moved under it.
  std::function<void()> repoint_view;
};

class WindowGrowth {
 public:
  // `window` and `view` are the shell's, read at each use: they are built
  // after the growth.
  WindowGrowth(GtkWindow* const& window, WebKitWebView* const& view, WindowGrowthHooks hooks);
  WindowGrowth(const WindowGrowth&) = delete;
  WindowGrowth& operator=(const WindowGrowth&) = delete;

  // Whether the page tells when it has painted: only then is a change of
  // size held.
  bool page_tells_paint() const { return m_page_tells_paint; }
  // Whether a change of size waits.
  bool held() const { return m_growth.has_value(); }
  // Whether the change that waits is one nobody sees.
  bool unseen() const { return m_growth && m_growth->unseen; }

  // Holds the window's change to this place; the view lies at (dx, dy) in
  // the window meanwhile.
  void hold(int x, int y, int width, int height, int dx, int dy);
  // The page says its growth to this size is one nobody sees.
  void hold_unseen(int width, int height);
  // Gives up the change that waits, if any (the caller places the window)
  // and answers the page's word about it.
  void drop();
  // `answer` runs once the window has the painted size: at once unless a
  // growth to that size is waiting.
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
    int x, y, width, height;  // the window's place to come
    int dx, dy;               // the view's offset in the window meanwhile
    // How the page asked the window to open once grown (none: at once).
    std::optional<OpeningClip> opening;
    bool unseen = false;
  };
  // A grown window shows the page's picture through the opening's clip for
  // the opening's length; any other change of size ends it.
  struct Opening {
    OpeningClip clip;
    int width, height;     // the grown window's
    gint64 start_us = -1;  // the clip's first frame
    gint64 asked_us = -1;  // the window's first frame after it was asked to grow
    // The page's word about the growth is answered once the clip is over.
    std::vector<std::function<void()>> answers;
    // The window's picture before it grew, shown until GTK hears of the
    // grown size.
    Surface before;
  };

  GtkWidget* window_widget() const { return GTK_WIDGET(m_window); }
  GtkWidget* view_widget() const { return GTK_WIDGET(m_view); }

  void hold(Growth g);
  void place_held_view();
  void keep_picture();
  // Draws the window while WebKit's pictures settle; false: as usual.
  bool draw_settling(GtkWidget* window, cairo_t* cr);
  // Draws nothing until WebKit hands over the page's first picture of the
  // view's size; false once it has.
  bool draw_before_page_shown(cairo_t* cr);
  void commit();
  bool shrinks() const;
  void answer();
  void start_opening(const OpeningClip& clip, int width, int height, Surface before,
                     std::vector<std::function<void()>> answers);
  void end_opening();
  // Shows `shown` instead of a picture of another size WebKit hands over for
  // a moment.
  void settle(Surface shown);
  static gboolean on_opening_tick(GtkWidget* window, GdkFrameClock* clock, gpointer data);

  GtkWindow* const& m_window;
  WebKitWebView* const& m_view;
  WindowGrowthHooks m_hooks;

  bool m_page_tells_paint = false;
  std::optional<Growth> m_growth;
  Source m_growth_timer;
  // The size the page said it grows to unseen (0 x 0: none).
  int m_unseen_width = 0, m_unseen_height = 0;
  // What the growth waits for.
  bool m_page_painted = false;
  // The view has drawn the coming size once (marked for the trace).
  bool m_view_drew = false;
  Source m_commit_source;
  // The page's word that it has painted a growth is answered once the
  // window has grown (or the growth is given up): what the page reports
  // drawn after that answer is what the screen shows.
  std::vector<std::function<void()>> m_answers;

  std::optional<Opening> m_opening;
  TickCallback m_opening_tick;
  Surface m_opening_picture;  // the view's picture, each frame

  // The window's picture before a growth, shown until the window grows.
  Surface m_kept_picture;
  // For a moment after a growth ends, WebKit may still hand over a picture
  // of another size, made before the page heard of the change; the window
  // shows the picture it showed during the growth instead.
  Surface m_settling_picture;
  Source m_settling_timer;
  // Whether the window has shown the page since it loaded. On a busy start
  // WebKit may first hand over a picture made for the size the window had
  // before the page set the strip's (the strip's corner at the window's
  // left, for a frame or a few); the window shows nothing until the page's
  // picture has the view's size, or for kGrowthWaitMs at most.
  bool m_page_shown = false;
  Source m_page_shown_timer;
};

}  // namespace peloryx::shell
