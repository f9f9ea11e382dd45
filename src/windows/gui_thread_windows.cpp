// The GUI thread on Windows: the thread that runs the message loop. Work
// from other threads reaches it through a message-only window, so that it
// also runs inside modal loops (a drag, a message box), which dispatch
// window messages but drop thread messages.
#include <windows.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "util/gui_thread.hpp"
#include "windows/gui_thread_windows.hpp"

namespace peloryx::util {
namespace {

constexpr UINT kRunJobs = WM_APP + 1;
constexpr UINT kQuit = WM_APP + 2;

struct Dispatch {
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
  bool posted = false;  // a kRunJobs message is on its way
  HWND window = nullptr;
  std::atomic<DWORD> thread{0};
};

Dispatch& dispatch() {
  static auto* d = new Dispatch;  // immortal: threads may post while the process ends
  return *d;
}

void run_jobs() {
  Dispatch& d = dispatch();
  for (;;) {
    std::function<void()> job;
    HWND repost = nullptr;
    {
      std::lock_guard lock(d.mutex);
      if (d.jobs.empty()) {
        d.posted = false;
        return;
      }
      job = std::move(d.jobs.front());
      d.jobs.pop_front();
      // The job may enter a modal loop (a drag) and return much later: the
      // jobs behind it, and those posted meanwhile, reach that loop through
      // a message of their own.
      d.posted = !d.jobs.empty();
      if (d.posted) repost = d.window;
    }
    if (repost) PostMessageW(repost, kRunJobs, 0, 0);
    job();
  }
}

LRESULT CALLBACK dispatch_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunJobs) {
    run_jobs();
    return 0;
  }
  if (message == kQuit) {
    PostQuitMessage(static_cast<int>(wparam));
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void set_gui_thread() {
  Dispatch& d = dispatch();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = dispatch_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PeloryxGuiDispatch";
  RegisterClassExW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  bool pending = false;
  {
    std::lock_guard lock(d.mutex);
    d.window = window;
    d.thread = GetCurrentThreadId();
    // Jobs posted before the loop existed run once it does.
    pending = !d.jobs.empty() && !d.posted;
    if (pending) d.posted = true;
  }
  if (pending) PostMessageW(window, kRunJobs, 0, 0);
}

bool on_gui_thread() {
  const DWORD thread = dispatch().thread.load();
  return thread != 0 && thread == GetCurrentThreadId();
}

void post_to_gui(std::function<void()> job) {
  if (on_gui_thread()) {
    job();
    return;
  }
  windows::post_to_gui_later(std::move(job));
}

}  // namespace peloryx::util

namespace peloryx::windows {

void post_to_gui_later(std::function<void()> job) {
  auto& d = util::dispatch();
  HWND post_to = nullptr;
  {
    std::lock_guard lock(d.mutex);
    d.jobs.push_back(std::move(job));
    if (!d.posted && d.window) {
      d.posted = true;
      post_to = d.window;
    }
  }
  if (post_to) PostMessageW(post_to, util::kRunJobs, 0, 0);
}

bool post_quit_to_gui(int code) {
  auto& d = util::dispatch();
  HWND window = nullptr;
  {
    std::lock_guard lock(d.mutex);
    window = d.window;
  }
  return window && PostMessageW(window, util::kQuit, static_cast<WPARAM>(code), 0);
}

int run_gui_loop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return 1;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace peloryx::windows
