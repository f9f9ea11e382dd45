// The engine's allocator in this process, at the slower cadence: what the
// engine frees still goes back to the system by itself, and the thread that
// gives it back wakes about once a second rather than ten times.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/web_process/engine_heap.hpp"
#include "support/wait.hpp"

namespace peloryx::testing {
namespace {

using namespace std::chrono_literals;

// This process's anonymous memory in KiB, as the kernel counts it.
long anonymous_kb() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Anonymous:", 0) == 0) return std::stol(line.substr(10));
  }
  return -1;
}

// How many times this process's other threads, those that ended included,
// have gone to sleep and woken (this one waits and polls for the test).
long wake_ups() {
  rusage all{}, mine{};
  ::getrusage(RUSAGE_SELF, &all);
  ::getrusage(RUSAGE_THREAD, &mine);
  return all.ru_nvcsw - mine.ru_nvcsw;
}

// Has the engine make and free `count` × 2 KB of its own heap: it keeps its
// own copy of each user script's source, freed with the script.
void free_engine_memory(int count) {
  const std::string source(2000, 'a');
  std::vector<WebKitUserScript*> scripts;
  for (int i = 0; i < count; ++i) {
    scripts.push_back(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
                                             nullptr));
  }
  for (auto* script : scripts) webkit_user_script_unref(script);
}

TEST(EngineHeap, FreedMemoryGoesBackWithFewWakeUps) {
  ASSERT_TRUE(shell::engine_heap::slow_background_release())
      << "this engine has no setting for its allocator's cadence";

  constexpr long kFreedKb = 20 * 1024;
  const long before = anonymous_kb();
  free_engine_memory(20000);
  EXPECT_TRUE(eventually([&] { return anonymous_kb() - before < kFreedKb / 2; }, 15s))
      << anonymous_kb() - before << " KiB of the freed scripts stayed mapped";

  // An idle strip frees a little at each repaint: at the engine's own
  // cadence (a look every 100 ms while anything is pending) these 5 s of it
  // cost about 50 wake-ups of the allocator's thread.
  const long woken = wake_ups();
  for (int i = 0; i < 20; ++i) {
    free_engine_memory(200);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_LE(wake_ups() - woken, 20);
}

}  // namespace
}  // namespace peloryx::testing
