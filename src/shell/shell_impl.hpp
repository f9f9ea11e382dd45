#pragma once
// The shell's inner state and its signal handlers, defined one concern per
// file: window set-up (shell.cpp), bridge, schemes, navigation, drag_drop,
// pointer_events, page_reload and window_growth.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/opening_clip.hpp"
#include "shell/page_reload.hpp"
#include "shell/shell.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

inline constexpr const char* kPageOrigin = "peloryx://localhost";

// Start-up marks for the side-by-side bench (PELORYX_BENCH_TRACE): when the
// page was served and when the first bridge answer went out, on the
// monotonic clock.
void bench_mark(const char* what);

// Sets the window's shapes anew, which tells every drag source that the
// shape changed. The region is larger than any window, so neither input nor
// drawing is ever clipped. Drag sources cache a window's shape and apply it
// to the window's latest position: the default shape is the window's old
// size, so for a moment after the strip grows and moves left, the pointer
// would fall outside it, and a drop let go then is lost. A shape larger than
// any size is never stale.
void refresh_input_shape(GdkWindow* window);

class PendingReply;

using Surface = util::SurfacePtr;
using Source = util::SourceId;

struct Shell::Impl {
  Shell& shell;
  std::vector<std::string> shell_hashes = own_script_hashes();
  // Drag-and-drop state of the current drag.
  bool drag_active = false;
  bool drop_pending = false;
  util::SourceId leave_source;
  std::vector<std::string> drag_paths;
  gint drag_x = 0, drag_y = 0;
  // The window size the input shape was last set for.
  gint shape_width = -1, shape_height = -1;

  // Reloads after the web process ended.
  PageReloadPolicy reloads;
  util::SourceId reload_source;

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
  bool page_tells_paint = false;
  struct Growth {
    int x, y, width, height;  // the window's place to come
    int dx, dy;               // the view's offset in the window meanwhile
    // How the page asked the window to open once grown (none: at once).
    std::optional<OpeningClip> opening;
    bool unseen = false;
  };
  std::optional<Growth> growth;
  Source growth_timer;
  // The size the page said it grows to unseen (0 x 0: none).
  int unseen_width = 0, unseen_height = 0;
  // What the growth waits for.
  bool page_painted_growth = false;
  bool view_drew_growth = false;
  Source commit_source;
  // The page's word that it has painted a growth is answered once the
  // window has grown (or the growth is given up): what the page reports
  // drawn after that answer is what the screen shows.
  std::vector<std::function<void()>> growth_answers;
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
  std::optional<Opening> opening;
  guint opening_tick = 0;
  Surface opening_picture;  // the view's picture, each frame

  // --- memory ----------------------------------------------------------
  // A moment after the window has shrunk (the card collapsed), the UI and
  // web processes give back the memory the opening left free.
  util::SourceId release_source;
  static void load_web_process_module(WebKitWebContext* context);
  void window_resized(int old_width, int old_height, int width, int height);
  void release_memory();

  explicit Impl(Shell& s) : shell(s) {}

  void hold_growth(Growth g);

  // The page says its growth to this size is one nobody sees.
  void hold_unseen(int width, int height);

  // Tells the page the pointer is over the window, when it is.
  void tell_pointer_inside();

  static gboolean on_pointer_enter(GtkWidget*, GdkEventCrossing* event, gpointer data);

  // Tells WebKit where the pointer is after the view moved under it.
  void repoint_view();

  void place_held_view();

  static void on_window_allocated(GtkWidget*, GdkRectangle*, gpointer data);

  // The window's picture before a growth, shown until the window grows.
  Surface kept_picture;
  // For a moment after a growth ends, WebKit may still hand over a picture
  // of another size, made before the page heard of the change; the window
  // shows the picture it showed during the growth instead.
  Surface settling_picture;
  Source settling_timer;

  void keep_picture();
  // Draws the window while WebKit's pictures settle; false: as usual.
  bool draw_settling(GtkWidget* window, cairo_t* cr);

  static gboolean on_window_draw(GtkWidget* window, cairo_t* cr, gpointer data);

  void drop_growth();

  void commit_growth();

  bool growth_shrinks() const;

  void answer_growth();

  // `answer` runs once the window has the painted size: at once unless a
  // growth to that size is waiting.
  void on_page_painted(int width, int height, std::optional<OpeningClip> clip,
                       std::function<void()> answer);

  void start_opening(const OpeningClip& clip, int width, int height, Surface before,
                     std::vector<std::function<void()>> answers);
  void end_opening();
  static gboolean on_opening_tick(GtkWidget* window, GdkFrameClock* clock, gpointer data);

  // --- web process --------------------------------------------------------
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data);

  void emit_window_event(const char* name, core::WindowEvent::Kind kind, bool with_paths);

  // --- page scheme -------------------------------------------------------
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data);

  // --- asset scheme (local files) -----------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data);

  // --- bridge ---------------------------------------------------------------
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data);

  void invoke(const Json& body, const std::shared_ptr<PendingReply>& pending);

  // --- navigation -----------------------------------------------------------
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);

  // --- drag and drop ------------------------------------------------------
  void request_drag_data(GdkDragContext* context, guint time);

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data);

  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data);

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer data);

  static void on_drag_data(GtkWidget*, GdkDragContext* context, gint x, gint y,
                           GtkSelectionData* selection, guint, guint time, gpointer data);

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data);

  static gboolean on_pointer_leave(GtkWidget* view, GdkEventCrossing* event, gpointer data);

  static void on_own_drag_end(GtkWidget*, GdkDragContext*, gpointer data);

  // --- tooltips of the page's titles ----------------------------------------
  // A press (button or key) closes the tooltip and keeps tooltips closed
  // while the pointer stays where it was: what the press opened or changed
  // lies there (a pop-over, a task marked done under a title that now says
  // the opposite), and WebKit would show the title's new words over it at
  // the pointer's next tremble. Moved away, tooltips come back with the
  // next title WebKit finds under the pointer.
  bool tooltips_held = false;
  double held_x = 0, held_y = 0;  // where the press was, on the screen

  void close_tooltip();

  static gboolean on_view_pressed(GtkWidget* view, GdkEvent* event, gpointer data);

  static void on_view_tooltip_changed(GObject* view, GParamSpec*, gpointer data);

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
};

}  // namespace peloryx::shell
