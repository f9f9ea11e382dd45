#pragma once
// The window "main" on Windows: a Win32 window made from the configuration's
// WindowSpec, which the web view fills. It is what the window commands
// place and hide, and it tells its owner about size changes and focus.
//
// Made and used on the GUI thread only (the thread that called
// util::set_gui_thread() and runs the message loop): it initialises OLE on
// that thread, which the drag out of the window needs.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "core/command_table.hpp"
#include "core/services.hpp"
#include "shell/app_config.hpp"
#include "shell/placement.hpp"
#include "shell/window_commands.hpp"

// The handle types of <windows.h>, without it.
struct HWND__;
struct HICON__;
struct HINSTANCE__;

namespace peloryx::windows {

struct MainWindowEvents {
  // The client area's new size in physical pixels (WM_SIZE), e.g. to size
  // the web view.
  std::function<void(int width, int height)> resized;
  // The window moved on the screen (WM_MOVE), e.g. so that the web view
  // places its pop-ups anew.
  std::function<void()> moved;
  // Window events for the subsystems: Focused when the window becomes the
  // active one.
  std::function<void(const core::WindowEvent&)> window_event;
  // The user asked to close the window (Alt+F4, the system menu). The window
  // itself stays until its owner destroys the MainWindow.
  std::function<void()> close_requested;
};

class MainWindow final : public shell::CommandWindow {
 public:
  // A popup without frame or shadow (a framed window when the WindowSpec asks for
  // decorations), above other windows, not in the taskbar, with no
  // background of its own (WS_EX_NOREDIRECTIONBITMAP: where the web view
  // paints nothing the desktop shows), inner size spec.width × spec.height
  // logical pixels times the primary monitor's scale, the program's icon
  // 32512 when it has one; shown (and activated) as the WindowSpec says. Throws
  // std::runtime_error with the system's text when the window cannot be
  // made.
  explicit MainWindow(const shell::WindowSpec& spec, MainWindowEvents events = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  HWND__* handle() const { return m_window; }

  // Size and position in physical pixels (lengths 1 to 8192, positions
  // within the 16 bits that window messages carry), without activating the
  // window or changing its place in the z-order.
  void apply_placement(const shell::Placement& placement) override;
  void hide() override;

 private:
  friend struct MainWindowProc;  // the window procedure

  MainWindowEvents m_events;
  HWND__* m_window = nullptr;
  HICON__* m_icon = nullptr;
  bool m_ole = false;  // OleInitialize succeeded on this thread
};

// Every monitor of the desktop (EnumDisplayMonitors), in the system's order,
// in physical pixels: the monitor's readable name (its display device's
// description, else the device name), its rectangle, and its scale (the
// monitor's DPI / 96; the system's DPI where the per-monitor call is
// missing). `primary` gets the index of the one flagged primary. Throws
// std::runtime_error with the system's text when listing fails. Any thread.
std::vector<shell::MonitorGeometry> list_monitors_win32(std::optional<size_t>* primary);

// Icon resource 32512 of `module` at the system's large-icon size (32 for
// a metric of 0 or less); null when the module has none. The caller
// destroys it.
HICON__* load_window_icon(HINSTANCE__* module);

// Finds the window "main" (null while there is none). The window commands
// call it on the GUI thread, the drag out of the window also on worker
// threads: keep it safe from any thread (e.g. an atomic pointer).
using MainWindowFinder = std::function<MainWindow*()>;

// The program's one window "main", for the commands that act on it: set by
// the program that has a window (null before it exists and in the headless
// program); read from any thread.
void set_main_window(MainWindow* window);
MainWindow* main_window();

// resize_pelora, get_monitors and hide_window on the window `window` finds.
// Their bodies run on the GUI thread: bind them only where one runs.
void bind_window_commands_windows(core::CommandTable& commands, MainWindowFinder window);

// The setup step's placement of the window (540 × 50 logical pixels at the
// top centre of the monitor at (0, 0), else of the primary one). GUI thread.
void place_window_for_setup(MainWindow& window);

}  // namespace peloryx::windows
