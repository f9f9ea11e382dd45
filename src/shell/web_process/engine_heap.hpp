#pragma once
// The engine's own allocator (the one its script heap and its C++ objects
// use) keeps freed pages mapped, and by default a thread of its own gives
// them back: it starts whenever something was freed and then polls every
// 100 ms for some 20 s before it ends. An idle strip frees a little memory at
// every event it hears and every repaint, so in each of the two processes
// that thread was started again and again, for a wake-up of the whole
// program several times a second on average while nothing happened.
//
// Here that thread is not started; the engine's free pages go back when the
// card collapses, with the rest of the memory release. The switches are
// looked up by name in the process, so an engine built without them is left
// as it is.
#include <dlfcn.h>

namespace peloryx::shell::engine_heap {

// Stops the engine's allocator's polling thread (waiting for one that runs
// now to end) and keeps it from starting again. False when this engine has
// no such switch.
inline bool stop_background_release() {
  using Call = void (*)();
  auto* suspend = reinterpret_cast<Call>(::dlsym(RTLD_DEFAULT, "pas_scavenger_suspend"));
  if (!suspend) return false;
  suspend();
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
