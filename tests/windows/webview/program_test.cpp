// The program with its window, as peloryx.exe runs it, on wine's X11 driver
// with a stand-in engine: the window opens at the top centre of the screen,
// the page's commands reach the database through it, the page's own
// resize_pelora places it, and leaving through the page lets it save first
// and ends the loop with status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "app/windows/window_program.hpp"
#include "core/database.hpp"
#include "core/lifecycle.hpp"
#include "support/fake_webview2.hpp"
#include "support/win_env.hpp"
#include "windows/window_win32.hpp"

namespace peloryx::windows {
namespace {

using test::FakeEngine;
using test::ScopedEnv;
using test::TempDir;

// The rectangle the window must have: `width` x `height` logical pixels
// times the monitor's scale, centred on the monitor at (0, 0) (else the
// primary one), at its top edge.
RECT expected_rect(double width, double height) {
  std::optional<size_t> primary;
  const auto monitors = list_monitors_win32(&primary);
  size_t chosen = primary.value_or(0);
  for (size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].x == 0 && monitors[i].y == 0) {
      chosen = i;
      break;
    }
  }
  const auto& m = monitors.at(chosen);
  const int w = static_cast<int>(std::trunc(width * m.scale));
  const int h = static_cast<int>(std::trunc(height * m.scale));
  const int x = m.x + (static_cast<int>(m.width) - w) / 2;
  return RECT{x, m.y, x + w, m.y + h};
}

std::string text_of(const RECT& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top) + "+" +
         std::to_string(r.left) + "+" + std::to_string(r.top);
}

// What the stand-in engine shows: the strip's dark glass and a label.
void paint_stand_in_picture(HWND window) {
  HDC dc = GetDC(window);
  RECT client{};
  GetClientRect(window, &client);
  HBRUSH glass = CreateSolidBrush(RGB(15, 20, 28));
  FillRect(dc, &client, glass);
  DeleteObject(glass);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(125, 211, 252));
  DrawTextW(dc, L"stand-in engine", -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ReleaseDC(window, dc);
}

// Plays the page and the person on the GUI thread, a step per tick.
struct Driver {
  explicit Driver(FakeEngine& e) : engine(e) {}
  FakeEngine& engine;
  int step = 0;
  ULONGLONG started = GetTickCount64();
  ULONGLONG hold_until = 0;
  std::string placed_at_setup, expected_at_setup;
  std::string placed_by_page, expected_by_page;
  LONG_PTR style = 0, ex_style = 0;
  bool visible = false;
  bool view_fills_window = false;
  bool todo_added = false;
  bool page_saved = false;
  // What the program's start-up set in the engine's settings.
  std::map<std::string, BOOL> settings;
  // The engine heard of the window's moves: at the setup's placement and
  // at the page's.
  int moves_at_setup = 0, moves_after_page = 0;
  std::string failure;

  std::optional<Json> posted_with(const char* key, const Json& value) {
    for (const auto& text : engine.view().posted) {
      const Json m = Json::parse(text);
      if (m.contains(key) && m[key] == value) return m;
    }
    return std::nullopt;
  }

  void tick() {
    if (GetTickCount64() - started > 60000) {
      failure = "stuck at step " + std::to_string(step);
      core::quit_main_loop(1);
      return;
    }
    MainWindow* window = main_window();
    if (!window || engine.controllers.empty()) return;
    HWND handle = window->handle();
    RECT rect{};
    switch (step) {
      case 0: {
        GetWindowRect(handle, &rect);
        placed_at_setup = text_of(rect);
        expected_at_setup = text_of(expected_rect(540, 50));
        style = GetWindowLongPtrW(handle, GWL_STYLE);
        ex_style = GetWindowLongPtrW(handle, GWL_EXSTYLE);
        visible = IsWindowVisible(handle);
        RECT client{};
        GetClientRect(handle, &client);
        const RECT bounds = engine.controller().bounds;
        view_fills_window = engine.controller().parent == handle && bounds.right == client.right &&
                            bounds.bottom == client.bottom;
        settings = engine.view().settings->values;
        moves_at_setup = engine.controller().position_notices;
        engine.page_posts(R"({"kind":"ready","id":1})");
        engine.page_posts(
            R"({"kind":"invoke","cmd":"add_todo","args":{"title":"Setor hafalan ✓"},"id":2})");
        step = 1;
        break;
      }
      case 1:
        if (auto answer = posted_with("id", 2)) {
          todo_added = (*answer)["ok"] == true;
          engine.page_posts(
              R"({"kind":"invoke","cmd":"resize_pelora","args":{"width":190,"height":34},"id":3})");
          step = 2;
        }
        break;
      case 2:
        if (posted_with("id", 3)) {
          GetWindowRect(handle, &rect);
          placed_by_page = text_of(rect);
          moves_after_page = engine.controller().position_notices;
          expected_by_page = text_of(expected_rect(190, 34));
          // For a look from outside: PELORYX_HOLD_MS keeps the window up,
          // with a picture where the engine would draw the page.
          if (const char* hold = std::getenv("PELORYX_HOLD_MS")) {
            hold_until = GetTickCount64() + std::strtoull(hold, nullptr, 10);
            paint_stand_in_picture(handle);
          }
          step = 3;
        }
        break;
      case 3:
        if (GetTickCount64() >= hold_until) {
          engine.page_posts(R"({"kind":"invoke","cmd":"exit_app","args":{},"id":4})");
          step = 4;
        }
        break;
      case 4:
        // The page hears that the program ends and answers once it saved.
        if (auto exit = posted_with("event", "pelora-exit")) {
          page_saved = true;
          engine.page_posts(R"({"kind":"ack","ack":)" + (*exit)["ack"].dump() + "}");
          step = 5;
        }
        break;
      default:
        break;
    }
  }
};

Driver* g_driver = nullptr;

void CALLBACK on_tick(HWND, UINT, UINT_PTR, DWORD) {
  if (g_driver) g_driver->tick();
}

TEST(WindowProgram, OpensAtTheTopCentreServesThePageAndLeavesThroughIt) {
  // The program keeps its database open until the process ends, so the
  // folder outlives the test: each run takes a folder of its own.
  TempDir temp;
  LARGE_INTEGER stamp{};
  QueryPerformanceCounter(&stamp);
  const std::string base = temp.path() + "\\" + std::to_string(stamp.QuadPart);
  ScopedEnv local("LOCALAPPDATA", (base + "\\Local").c_str());
  ScopedEnv roaming("APPDATA", (base + "\\Roaming").c_str());
  ScopedEnv profile("USERPROFILE", base.c_str());

  FakeEngine engine;
  Driver driver(engine);
  g_driver = &driver;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, on_tick);
  const int code = run_window_program(engine.factory());
  KillTimer(nullptr, timer);
  g_driver = nullptr;

  EXPECT_EQ(driver.failure, "");
  EXPECT_EQ(code, 0);
  // The window as the person sees it.
  EXPECT_EQ(driver.placed_at_setup, driver.expected_at_setup);
  EXPECT_TRUE(driver.visible);
  EXPECT_TRUE(driver.style & WS_POPUP);
  EXPECT_FALSE(driver.style & (WS_CAPTION | WS_THICKFRAME));
  EXPECT_TRUE(driver.ex_style & WS_EX_TOPMOST);
  EXPECT_TRUE(driver.ex_style & WS_EX_TOOLWINDOW);  // not in the taskbar
  EXPECT_FALSE(driver.ex_style & WS_EX_APPWINDOW);
  EXPECT_TRUE(driver.view_fills_window);
  EXPECT_EQ(driver.placed_by_page, driver.expected_by_page);
  EXPECT_TRUE(driver.page_saved);
  // The shipped build: no developer tools, no browser context menu.
  EXPECT_EQ(driver.settings.at("AreDevToolsEnabled"), FALSE);
  EXPECT_EQ(driver.settings.at("AreDefaultContextMenusEnabled"), FALSE);
  EXPECT_EQ(driver.settings.at("IsStatusBarEnabled"), FALSE);
  EXPECT_EQ(driver.settings.at("IsZoomControlEnabled"), FALSE);
  // Tooltips, the IME and dialogs are placed from the window's new origin.
  EXPECT_GE(driver.moves_at_setup, 1);
  EXPECT_GT(driver.moves_after_page, driver.moves_at_setup);

  // The to-do is in the database file of the Windows data folder.
  ASSERT_TRUE(driver.todo_added);
  auto db = core::Database::open(base + "\\Local\\peloryx\\peloryx.db");
  auto row = db.prepare("SELECT COUNT(*) FROM todos WHERE title = 'Setor hafalan ✓'");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.get_int64(0), 1);
}

}  // namespace
}  // namespace peloryx::windows

// The program's background threads run until the process ends, as they do
// in peloryx.exe: leave without tearing down what they use.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(result);
}
