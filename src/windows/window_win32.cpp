/*
 * Builds and drives the program's Win32 main window and lists the desktop's monitors for the
 * window commands. The constructor registers the class and passes itself through CreateWindowExW.
 * WM_NCCREATE stores that MainWindow in the window's user data, and the static procedure then
 * turns size, move, focus and close messages into the owner's MainWindowEvents, each call behind
 * guarded. Monitor listing fills a Listing through add_monitor, with scales from the per-monitor
 * DPI call or else the system DPI. An atomic pointer lets any thread find the current main window,
 * and the command binding and the setup placement hand shell's code the monitor lister.
 */
#include "windows/window_win32.hpp"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

#include "util/report.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

constexpr wchar_t kWindowClass[] = L"PeloryxMainWindow";
constexpr int kProgramIcon = 32512;
constexpr int kMaxLength = 8192;  // as shell::clamp_window_length

// The per-monitor DPI call of Windows 8.1 and later (shcore.dll), looked up
// at run time so that the program still loads where it is missing.
using GetDpiForMonitorCall = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

GetDpiForMonitorCall dpi_for_monitor_call() {
  // Looked up once on first use; shcore.dll is never freed, so the pointer stays valid for the
  // whole process.
  static const GetDpiForMonitorCall call = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpiForMonitorCall>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  return call;
}

double system_scale() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  // 96 DPI is scale 1, so a screen at 144 DPI gives 1.5; no screen or no answer falls back to 1.
  return dpi > 0 ? dpi / 96.0 : 1.0;
}

double monitor_scale(HMONITOR monitor) {
  constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  UINT x = 0, y = 0;
  // Only the horizontal DPI is used; a failed or zero answer falls back to the system-wide scale.
  if (auto call = dpi_for_monitor_call();
      call && SUCCEEDED(call(monitor, kEffectiveDpi, &x, &y)) && x > 0)
    return x / 96.0;
  return system_scale();
}

std::optional<std::string> monitor_name(const MONITORINFOEXW& info) {
  DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  // The adapter's description is preferred, the bare device name is the fallback, and there is no
  // name when both are empty.
  if (EnumDisplayDevicesW(info.szDevice, 0, &device, 0) && device.DeviceString[0] != L'\0')
    return to_utf8_lossy(device.DeviceString);
  if (info.szDevice[0] != L'\0') return to_utf8_lossy(info.szDevice);
  return std::nullopt;
}

struct Listing {
  std::vector<shell::MonitorGeometry> monitors;
  std::optional<size_t> primary;
};

BOOL CALLBACK add_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* listing = reinterpret_cast<Listing*>(data);
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return TRUE;  // gone meanwhile
  shell::MonitorGeometry m;
  m.name = monitor_name(info);
  m.x = info.rcMonitor.left;
  m.y = info.rcMonitor.top;
  // A reversed rectangle gives a length of 0 instead of wrapping to a huge unsigned value.
  m.width = static_cast<uint32_t>(std::max<LONG>(0, info.rcMonitor.right - info.rcMonitor.left));
  m.height = static_cast<uint32_t>(std::max<LONG>(0, info.rcMonitor.bottom - info.rcMonitor.top));
  m.scale = monitor_scale(monitor);
  // Read before push_back, the current size is exactly the index this monitor gets.
  if (info.dwFlags & MONITORINFOF_PRIMARY) listing->primary = listing->monitors.size();
  listing->monitors.push_back(std::move(m));
  return TRUE;
}

// A callback of the owner must not unwind through the system's frames.
template <class F>
void guarded(const char* what, F&& call) {
  // Any exception from the callback is reported and swallowed here, so the message is still
  // answered normally.
  try {
    call();
  } catch (...) {
    util::report_unexpected(std::string(what) + " gagal", std::current_exception());
  }
}

}  // namespace

struct MainWindowProc {
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the this pointer given to CreateWindowExW; storing it here sets m_window
    // before CreateWindowExW returns and lets every later message find its owner.
    if (message == WM_NCCREATE) {
      auto* self =
          static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      self->m_window = window;
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    // Answered before the owner lookup, since it needs no owner and arrives even before
    // WM_NCCREATE.
    if (message == WM_GETMINMAXINFO) {
      // A framed window may be sized as freely as a popup.
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      info->ptMinTrackSize = {1, 1};
      info->ptMaxTrackSize = {kMaxLength, kMaxLength};
      return 0;
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages before WM_NCCREATE, or after the destructor has cleared the user data, take the
    // default path.
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
      case WM_ERASEBKGND:
        return 1;  // nothing of its own is painted
      case WM_SIZE:
        // A minimizing WM_SIZE reports a 0 × 0 client area, which is not passed on.
        if (self->m_events.resized && wparam != SIZE_MINIMIZED) {
          const int width = LOWORD(lparam), height = HIWORD(lparam);
          guarded("Perubahan ukuran jendela", [&] { self->m_events.resized(width, height); });
        }
        return 0;
      case WM_MOVE:
        if (self->m_events.moved) guarded("Perpindahan jendela", [&] { self->m_events.moved(); });
        return 0;
      case WM_ACTIVATE:
        if (LOWORD(wparam) != WA_INACTIVE && self->m_events.window_event) {
          guarded("Peristiwa fokus jendela", [&] {
            self->m_events.window_event({core::WindowEvent::Kind::Focused, {}});
          });
        }
        // break rather than return, so the default procedure still handles the activation itself.
        break;
      case WM_CLOSE:
        if (self->m_events.close_requested)
          guarded("Permintaan menutup jendela", [&] { self->m_events.close_requested(); });
        // Returning without the default procedure keeps the window alive; closing is left to the
        // owner.
        return 0;
      default:
        break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static void register_class(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = nullptr;  // no background of its own: the page paints
    RegisterClassExW(&wc);       // a second window finds the class there already
  }
};

MainWindow::MainWindow(const shell::WindowSpec& spec, MainWindowEvents events)
    : m_events(std::move(events)) {
  // S_FALSE (already initialised on this thread) also counts as success and still needs its
  // matching OleUninitialize.
  m_ole = SUCCEEDED(OleInitialize(nullptr));
  HINSTANCE instance = GetModuleHandleW(nullptr);
  MainWindowProc::register_class(instance);

  DWORD ex_style = 0;
  if (spec.always_on_top) ex_style |= WS_EX_TOPMOST;
  if (spec.skip_taskbar) ex_style |= WS_EX_TOOLWINDOW;
  if (spec.transparent) ex_style |= WS_EX_NOREDIRECTIONBITMAP;
  DWORD style = (spec.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_CLIPCHILDREN;
  // Without a thick frame and a maximise box, the user cannot resize the framed window.
  if (spec.decorations && !spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);

  // No position is given: the window opens at the primary monitor's corner
  // until the setup step places it, at its inner size in that monitor's
  // pixels.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const double scale = monitor_scale(monitor);
  RECT area{0, 0, shell::clamp_window_length(shell::to_physical_length(spec.width, scale)),
            shell::clamp_window_length(shell::to_physical_length(spec.height, scale))};
  // Grows the inner rectangle by the frame of this style, so that the client area, not the outer
  // window, gets the spec's size.
  AdjustWindowRectEx(&area, style, FALSE, ex_style);

  CreateWindowExW(ex_style, kWindowClass, to_wide(spec.title).c_str(), style, info.rcMonitor.left,
                  info.rcMonitor.top, area.right - area.left, area.bottom - area.top, nullptr,
                  nullptr, instance, this);
  // m_window is set only by WM_NCCREATE in the procedure, so null here means creation failed; the
  // destructor does not run after a throwing constructor, so OLE is undone here.
  if (!m_window) {
    const DWORD code = GetLastError();
    if (m_ole) OleUninitialize();
    throw std::runtime_error("Gagal membuat jendela utama: " + system_error_message(code));
  }
  if ((m_icon = load_window_icon(instance)))
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  if (spec.visible) {
    ShowWindow(m_window, spec.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (spec.focus) SetForegroundWindow(m_window);
  }
}

MainWindow::~MainWindow() {
  // No callback reaches an owner that is going away.
  SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  DestroyWindow(m_window);
  // The icon is destroyed only after the window that used it is gone.
  if (m_icon) DestroyIcon(m_icon);
  if (m_ole) OleUninitialize();
}

void MainWindow::apply_placement(const shell::Placement& p) {
  SetWindowPos(m_window, nullptr, shell::clamp_window_position(p.x),
               shell::clamp_window_position(p.y), shell::clamp_window_length(p.width),
               shell::clamp_window_length(p.height),
               SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOOWNERZORDER);
}

void MainWindow::hide() {
  ShowWindow(m_window, SW_HIDE);
}

std::vector<shell::MonitorGeometry> list_monitors_win32(std::optional<size_t>* primary) {
  Listing listing;
  // add_monitor fills the Listing through the LPARAM; a failure of the enumeration itself becomes
  // an exception with the system's text.
  if (!EnumDisplayMonitors(nullptr, nullptr, add_monitor, reinterpret_cast<LPARAM>(&listing))) {
    throw std::runtime_error("Tidak dapat membaca daftar monitor: " +
                             system_error_message(GetLastError()));
  }
  // Stays empty when no monitor carried the primary flag.
  if (primary) *primary = listing.primary;
  return std::move(listing.monitors);
}

HICON load_window_icon(HINSTANCE module) {
  // Without a module the call would answer the system's own icon.
  if (!module) return nullptr;
  int width = GetSystemMetrics(SM_CXICON);
  int height = GetSystemMetrics(SM_CYICON);
  if (width <= 0) width = 32;
  if (height <= 0) height = 32;
  return static_cast<HICON>(
      LoadImageW(module, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, width, height, 0));
}

namespace {
std::atomic<MainWindow*> g_main_window{nullptr};
}  // namespace

void set_main_window(MainWindow* window) {
  // A store to the atomic, so a reader on any thread sees either null or a whole pointer.
  g_main_window = window;
}

MainWindow* main_window() {
  return g_main_window.load();
}

void bind_window_commands_windows(core::CommandTable& commands, MainWindowFinder window) {
  shell::bind_window_commands(commands, list_monitors_win32,
                              [window = std::move(window)]() -> shell::CommandWindow* {
                                // An empty finder is answered with null, as if no window existed.
                                return window ? window() : nullptr;
                              });
}

void place_window_for_setup(MainWindow& window) {
  shell::place_for_setup(window, list_monitors_win32);
}

}  // namespace peloryx::windows
