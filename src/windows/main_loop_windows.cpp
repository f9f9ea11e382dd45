// The main loop on Windows: the GUI thread's message loop, which runs until
// exit_app asks it to end. A program without a GUI thread waits here
// instead.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include "core/lifecycle.hpp"
#include "util/gui_thread.hpp"
#include "windows/gui_thread_windows.hpp"
#include "windows/main_loop_windows.hpp"

namespace peloryx::core {
namespace {

struct LoopState {
  std::mutex mutex;
  std::condition_variable ended;
  bool quit = false;
  std::atomic<int> code{0};
};

LoopState& loop() {
  // Never destroyed: threads may still ask to quit while the process ends.
  static auto* state = new LoopState;
  return *state;
}

}  // namespace

void quit_main_loop(int code) {
  LoopState& state = loop();
  state.code = code;
  {
    std::lock_guard lock(state.mutex);
    state.quit = true;
  }
  state.ended.notify_all();
  windows::post_quit_to_gui(code);
}

int main_loop_exit_code() {
  return loop().code;
}

}  // namespace peloryx::core

namespace peloryx::windows {

int run_main_loop_windows() {
  auto& state = core::loop();
  if (util::on_gui_thread()) {
    {
      std::lock_guard lock(state.mutex);
      if (state.quit) return state.code;  // asked before the loop ran
    }
    run_gui_loop();
    return state.code;
  }
  std::unique_lock lock(state.mutex);
  state.ended.wait(lock, [&] { return state.quit; });
  return state.code;
}

void leave_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached
}

}  // namespace peloryx::windows
