#pragma once
// The shell's inner state and its signal handlers, defined one concern per
// file: window set-up (shell.cpp), bridge, schemes, navigation, drag_drop,
// pointer_events, page_reload and memory_release. The window's growth is a
// class of its own (window_growth.hpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/bench_mark.hpp"
#include "shell/page_reload.hpp"
#include "shell/shell.hpp"
#include "shell/window_growth.hpp"
#include "util/owned.hpp"

namespace peloryx::shell {

inline constexpr const char* kPageOrigin = "peloryx://localhost";

class PendingReply;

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
  // Sets the window's shapes anew, which tells every drag source that the
  // shape changed. The drawing's shape is larger than any window, so
  // drawing is never clipped; the input shape is where the window's picture
  // shows something (WindowGrowth::input_area), all of it larger than any
  // window while it shows WebKit's picture as it comes. Drag sources cache
  // a window's shape and apply it to the window's latest position: the
  // default shape is the window's old size, so for a moment after the strip
  // grows and moves left, the pointer would fall outside it, and a drop let
  // go then is lost. A shape larger than any size is never stale.
  void refresh_shapes(GdkWindow* window);

  // Reloads after the web process ended.
  PageReloadPolicy reloads;
  util::SourceId reload_source;

  // The window's changes of size, held until the page has painted them,
  // and the opening's clip.
  WindowGrowth growth;

  // --- memory ----------------------------------------------------------
  // A moment after the window has shrunk (the card collapsed), or after the
  // page's first picture, the UI and web processes give back the memory the
  // opening or the start left free; a growth in that moment puts it off.
  util::SourceId release_source;
  uint64_t memory_releases = 0;
  static void load_web_process_module(WebKitWebContext* context);
  void window_resized(int old_width, int old_height, int width, int height);
  void release_memory();

  // A page's first picture is its first state drawn: what it needed only
  // to start is given back, as after a collapse.
  void schedule_release();

  explicit Impl(Shell& s)
      : shell(s), growth(s.m_window, s.m_view, [this](int x, int y, int width, int height) {
          shell.place_window(x, y, width, height);
        }) {
    growth.on_phase_change([this](WindowGrowth::Phase from, WindowGrowth::Phase to) {
      growth_phase_changed(from, to);
    });
  }
  void growth_phase_changed(WindowGrowth::Phase from, WindowGrowth::Phase to);

  // --- the pointer ----------------------------------------------------------
  // Whether the pointer is over the window, by the window's real bounds.
  // WebKit works it out against the page's layout, which can change under a
  // still pointer (the strip grown to the card): a leave it reports then is
  // none. The page takes the window's word over WebKit's.
  bool pointer_inside = false;
  // Looks where the pointer is and tells the page when it came or went.
  void follow_pointer();
  // Tells the page the pointer is over the window, when it is (a page that
  // has just started listening).
  void tell_pointer_inside();
  static gboolean on_pointer_crossing(GtkWidget*, GdkEventCrossing*, gpointer data);
  static gboolean on_pointer_motion(GtkWidget*, GdkEventMotion*, gpointer data);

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
  // A title WebKit found while the window did not show its picture as it
  // is (the strip still on screen for the card): its tooltip waits until
  // the window shows the picture it belongs to.
  bool tooltip_withheld = false;
  util::SourceId tooltip_source;

  void close_tooltip();

  static gboolean on_view_pressed(GtkWidget* view, GdkEvent* event, gpointer data);

  static void on_view_tooltip_changed(GObject* view, GParamSpec*, gpointer data);

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
};

}  // namespace peloryx::shell
