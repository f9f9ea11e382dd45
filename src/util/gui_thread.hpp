#pragma once
// The one place that moves work onto the GUI thread (the default main
// context on Linux, the window thread's message loop on Windows). The
// toolkit and the web view are touched only there.
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace peloryx::util {

// Marks the calling thread as the GUI thread (the one running the loop).
void set_gui_thread();
bool on_gui_thread();

// Runs `job` on the GUI thread: at once when called there, else queued as
// an idle source that only the loop's own thread dispatches.
void post_to_gui(std::function<void()> job);

// Runs `fn` on the GUI thread and waits for its result (or its exception).
template <class F>
auto run_on_gui(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_gui_thread()) return fn();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_to_gui([promise, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace peloryx::util
