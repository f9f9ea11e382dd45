#pragma once
// The engine's allocator (in both processes) starts a thread whenever memory
// is freed, which looks for free pages to give back every 100 ms until it
// has found nothing for 10 s. An idle strip frees a little at each repaint,
// once a minute for the clock, so that thread kept the program waking ten
// times a second for most of every minute while nothing happened.
//
// Here it looks once a second and sleeps after 2 s without work: the pages
// still go back, a second later at most. The settings are looked up by name
// in the process, so an engine built without them is left as it is.
#include <dlfcn.h>

namespace peloryx::shell::engine_heap {

inline constexpr double kPollMs = 1000;
inline constexpr double kIdleBeforeSleepMs = 2000;

// Sets this process's allocator's cadence. False when this engine has no
// such setting.
inline bool slow_background_release() {
  auto* period =
      static_cast<double*>(::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds"));
  auto* sleep = static_cast<double*>(
      ::dlsym(RTLD_DEFAULT, "pas_scavenger_deep_sleep_timeout_in_milliseconds"));
  if (!period || !sleep) return false;
  *period = kPollMs;
  *sleep = kIdleBeforeSleepMs;
  return true;
}

}  // namespace peloryx::shell::engine_heap
