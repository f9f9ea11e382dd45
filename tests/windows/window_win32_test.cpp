// The window "main" on wine's X11 driver, on the private Xvfb of the
// wine_display fixture (one 1280 × 1024 screen, see wine_display.sh): its
// styles read back from the system, the window commands through the command
// table, and the drag out of it on the GUI thread. This thread is the GUI
// thread and pumps the messages while a command runs.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>
// clang-format on

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/schema.hpp"
#include "shell/app_config.hpp"
#include "support/win_env.hpp"
#include "util/gui_thread.hpp"
#include "windows/drag_windows.hpp"
#include "windows/file_commands_windows.hpp"
#include "windows/image_codec_windows.hpp"
#include "windows/window_win32.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using test::pump_until;
using test::ScopedEnv;
using test::TempDir;

// The private Xvfb's screen (wine_display.sh).
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

struct Rect {
  LONG left, top, right, bottom;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.left << ", " << r.top << ") - (" << r.right << ", " << r.bottom << ")";
}

Rect window_rect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {r.left, r.top, r.right, r.bottom};
}

class Win32Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { util::set_gui_thread(); }

  void SetUp() override {
    auto state = std::make_shared<core::AppState>();
    state->db = std::make_shared<core::SharedDatabase>(
        core::open_app_database(dir_.path() + "\\peloryx.db").db);
    table_ = std::make_unique<core::CommandTable>(state);
    auto finder = [this]() -> MainWindow* { return window_.get(); };
    bind_window_commands_windows(*table_, finder);
    bind_file_commands_windows(*table_, finder);

    MainWindowEvents events;
    events.resized = [this](int width, int height) { sizes_.emplace_back(width, height); };
    events.window_event = [this](const core::WindowEvent& event) {
      if (event.kind == core::WindowEvent::Kind::Focused) ++focused_;
    };
    window_ = std::make_unique<MainWindow>(shell::WindowSpec{}, std::move(events));
  }

  void TearDown() override {
    table_->shutdown();
    window_.reset();
  }

  // Runs a command the way the web view's bridge will, and pumps meanwhile.
  core::CommandResult invoke(const std::string& name, Json args = Json::object()) {
    auto result = std::make_shared<std::optional<core::CommandResult>>();
    EXPECT_TRUE(table_->handle_invoke(name, std::move(args), [result](core::CommandResult r) {
      util::post_to_gui([result, r = std::move(r)] { *result = r; });
    }));
    EXPECT_TRUE(pump_until([&] { return result->has_value(); })) << name;
    return result->value_or(core::CommandResult::failure("no answer"));
  }

  shell::MonitorGeometry the_monitor() {
    std::optional<size_t> primary;
    const auto monitors = list_monitors_win32(&primary);
    EXPECT_EQ(monitors.size(), 1u);
    EXPECT_EQ(primary, 0u);
    return monitors.at(0);
  }

  HWND handle() const { return window_->handle(); }

  TempDir dir_;
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() + "\\Local").c_str()};
  ScopedEnv profile_{"USERPROFILE", (dir_.path() + "\\Profile").c_str()};
  std::unique_ptr<core::CommandTable> table_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::pair<int, int>> sizes_;
  int focused_ = 0;
};

TEST_F(Win32Window, OpensFramelessOnTopOffTheTaskbarWithoutABackground) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(handle(), GWL_EXSTYLE));
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME));
  EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW);
  EXPECT_FALSE(ex_style & WS_EX_APPWINDOW);
  EXPECT_TRUE(ex_style & WS_EX_NOREDIRECTIONBITMAP);
  EXPECT_EQ(GetClassLongPtrW(handle(), GCLP_HBRBACKGROUND), 0);
  EXPECT_FALSE(GetClassLongPtrW(handle(), GCL_STYLE) & CS_DROPSHADOW);

  // Shown, active, at the WindowSpec's inner size in the monitor's pixels.
  EXPECT_TRUE(IsWindowVisible(handle()));
  EXPECT_TRUE(pump_until([&] { return focused_ > 0; }));
  const shell::MonitorGeometry m = the_monitor();
  RECT client{};
  GetClientRect(handle(), &client);
  EXPECT_EQ(client.right, static_cast<LONG>(shell::to_physical_length(190, m.scale)));
  EXPECT_EQ(client.bottom, static_cast<LONG>(shell::to_physical_length(34, m.scale)));

  // This program has no icon 32512: the window has none.
  EXPECT_EQ(SendMessageW(handle(), WM_GETICON, ICON_BIG, 0), 0);
}

TEST_F(Win32Window, TheIconIsResource32512AtTheSystemsLargeIconSize) {
  EXPECT_EQ(load_window_icon(GetModuleHandleW(nullptr)), nullptr);
  EXPECT_EQ(load_window_icon(nullptr), nullptr);
  // user32 carries a 32512 of its own (the generic application icon).
  HICON icon = load_window_icon(GetModuleHandleW(L"user32.dll"));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST_F(Win32Window, ResizePeloraPlacesTheWindowOnTheMonitor) {
  const shell::MonitorGeometry m = the_monitor();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  struct Case {
    Json args;
    int width, height, dx, dy;  // logical pixels
  } cases[] = {
      {{{"width", 190}, {"height", 34}, {"offsetX", 10}, {"offsetY", 4}}, 190, 34, 10, 4},
      {{{"height", 228}, {"targetMonitor", "tidak-ada"}}, 210, 228, 0, 0},
      {{{"width", 2000}, {"height", 50}, {"offsetY", -10}, {"targetMonitor", "auto"}},
       2000,
       50,
       0,
       -10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto r = invoke("resize_pelora", c.args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, nullptr);
    // Top centre of the monitor, then shifted; the division rounds toward 0.
    const auto w = static_cast<LONG>(c.width * m.scale), h = static_cast<LONG>(c.height * m.scale);
    const LONG x = m.x + (static_cast<LONG>(m.width) - w) / 2 + static_cast<LONG>(c.dx * m.scale);
    const LONG y = m.y + static_cast<LONG>(c.dy * m.scale);
    const Rect expected{x, y, x + w, y + h};
    EXPECT_TRUE(pump_until([&] { return window_rect(handle()) == expected; }, 10000))
        << window_rect(handle()) << " instead of " << expected;
    ASSERT_FALSE(sizes_.empty());
    EXPECT_EQ(sizes_.back(), std::make_pair(static_cast<int>(w), static_cast<int>(h)));
  }

  place_window_for_setup(*window_);
  const auto w = static_cast<LONG>(540 * m.scale), h = static_cast<LONG>(50 * m.scale);
  const Rect setup{(static_cast<LONG>(m.width) - w) / 2, 0,
                   (static_cast<LONG>(m.width) - w) / 2 + w, h};
  EXPECT_TRUE(pump_until([&] { return window_rect(handle()) == setup; }, 10000))
      << window_rect(handle());
}

TEST_F(Win32Window, MonitorsAreTheScreenAndTheWindowHides) {
  auto r = invoke("get_monitors");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 1u) << r.value.dump();
  EXPECT_EQ(r.value[0]["width"], kScreenWidth);
  EXPECT_EQ(r.value[0]["height"], kScreenHeight);
  EXPECT_EQ(r.value[0]["is_primary"], true);
  EXPECT_FALSE(r.value[0]["name"].get<std::string>().empty());

  r = invoke("hide_window");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(IsWindowVisible(handle()));

  // Without the window the commands that act on it say so.
  window_.reset();
  EXPECT_EQ(invoke("hide_window").error, "Jendela utama tidak ditemukan");
  EXPECT_EQ(invoke("resize_pelora", {{"height", 34}}).error, "Jendela utama tidak ditemukan");
}

TEST_F(Win32Window, FocusGainsAreReported) {
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == handle(); }));
  HWND other = CreateWindowExW(0, L"STATIC", L"lain", WS_POPUP | WS_VISIBLE, 0, 200, 50, 50,
                               nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_TRUE(pump_until([&] { return GetForegroundWindow() == other; }));
  const int before = focused_;
  SetForegroundWindow(handle());
  EXPECT_TRUE(pump_until([&] { return focused_ > before; }));
  DestroyWindow(other);
}

TEST_F(Win32Window, AShelfFileIsDraggedOutOnTheGuiThread) {
  const fs::path pictures = fs::path(dir_.wpath()) / L"Profile" / L"Pictures" / L"Peloryx";
  fs::create_directories(pictures / L"folder");
  const fs::path picture = pictures / L"Lagu \u00f1and\u00fa \u2013 \u65e5\u672c.png";
  std::ofstream(picture, std::ios::binary)
      << encode_png_rgba(600, 300, std::string(600 * 300 * 4, 'z'));
  const fs::path damaged = pictures / L"rusak.png";
  std::ofstream(damaged, std::ios::binary) << "bukan gambar";
  // A picture scaled down, one that cannot be decoded (the system's own
  // image), and the built-in icon. No button is held: the drag loop drops at
  // once, and the answer comes when it has ended.
  for (const fs::path& path : {picture, damaged, pictures / L"folder"}) {
    const auto r = invoke("start_drag_file", {{"path", to_utf8_lossy(path.wstring())}});
    EXPECT_TRUE(r.ok) << to_utf8_lossy(path.wstring()) << ": " << r.error;
    EXPECT_EQ(r.value, nullptr);
  }
}

// Keeps the drag going until told, or until its limit, and sets an event
// once the drag loop runs. An event, not an atomic wait: this C++ library's
// atomic wait can miss a wake-up on Windows (it reads the value, then sleeps
// on a condition variable that the notifier signals without its lock), and
// the waiting thread then never posts its work.
class HoldingSource final : public IDropSource {
 public:
  HoldingSource() : dragging(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~HoldingSource() { CloseHandle(dragging); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDropSource) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    SetEvent(dragging);
    if (release) return DRAGDROP_S_CANCEL;
    if (GetTickCount64() > deadline) {
      timed_out = true;
      return DRAGDROP_S_CANCEL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

  const HANDLE dragging;  // set once the drag loop asks whether to go on
  std::atomic<bool> release{false};
  std::atomic<bool> timed_out{false};
  ULONGLONG deadline = GetTickCount64() + 20000;
};

TEST_F(Win32Window, GuiWorkRunsWhileADragIsOn) {
  HoldingSource source;
  std::atomic<HRESULT> dragged{E_PENDING};
  std::atomic<bool> work_done{false};
  std::thread drag([&] {
    util::run_on_gui([&] {
      IDataObject* data = make_file_data_object(L"C:\\berkas.txt");
      DWORD effect = DROPEFFECT_NONE;
      const HRESULT result = DoDragDrop(data, &source, DROPEFFECT_COPY, &effect);
      data->Release();
      // A drag that never ran must not leave the other thread waiting.
      SetEvent(source.dragging);
      dragged = result;
    });
  });
  std::thread other([&] {
    WaitForSingleObject(source.dragging, INFINITE);
    // A command's GUI work during the drag: it must not wait for its end.
    util::run_on_gui([&] { source.release = true; });
    work_done = true;
  });
  // Both threads' GUI work runs on this thread: it pumps until both are
  // through, so that neither join below waits on a job it never ran.
  EXPECT_TRUE(pump_until([&] { return dragged != E_PENDING && work_done; }));
  drag.join();
  other.join();
  EXPECT_EQ(dragged, DRAGDROP_S_CANCEL);
  EXPECT_FALSE(source.timed_out) << "the work waited for the drag to end";
}

}  // namespace
}  // namespace peloryx::windows
