#pragma once
// The engine's own allocator (the one its script heap and its C++ objects
// use) keeps freed pages mapped, and by default a thread of its own gives
// them back: it starts whenever something was freed and then polls every
// 100 ms for some 20 s before it ends. An idle strip frees a little memory at
// every event it hears and every repaint, so in each of the two processes
// that thread was started again and again, for a wake-up of the whole
// program several times a second on average while nothing happened.
//
// While the card is collapsed that thread is therefore stopped: the
// engine's free pages go back when the card collapses, with the rest of the
// memory release, and the thread runs again while the card is open, where
// the heaps change a lot. The switches are looked up by name in the process,
// so an engine built without them is left as it is.
#include <dlfcn.h>

namespace peloryx::shell::engine_heap {

// Stops the engine's allocator's polling thread (waiting for one that runs
// now to end), or lets it run again. Each process keeps one switch state;
// false when this engine has no such switch.
inline bool set_background_release(bool on) {
  static bool stopped = false;
  if (stopped == !on) return true;
  using Call = void (*)();
  auto* call = reinterpret_cast<Call>(
      ::dlsym(RTLD_DEFAULT, on ? "pas_scavenger_resume" : "pas_scavenger_suspend"));
  if (!call) return false;
  call();
  stopped = !on;
  return true;
}

// Gives the engine's free pages back now, on the calling thread. False when
// this engine has no such call.
inline bool release_now() {
  using Call = void (*)();
  auto* run = reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, "pas_scavenger_run_synchronously_now"));
  if (!run) return false;
  run();
  return true;
}

}  // namespace peloryx::shell::engine_heap
