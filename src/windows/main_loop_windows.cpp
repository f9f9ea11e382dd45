// The main loop's end on Windows: the entry's main thread waits here until
// exit_app (or a console signal) asks it to end.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/lifecycle.hpp"
#include "windows/app_windows.hpp"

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
}

int main_loop_exit_code() {
  return loop().code;
}

}  // namespace peloryx::core

namespace peloryx::windows {

int run_main_loop_windows() {
  auto& state = core::loop();
  std::unique_lock lock(state.mutex);
  state.ended.wait(lock, [&] { return state.quit; });
  return state.code;
}

}  // namespace peloryx::windows
