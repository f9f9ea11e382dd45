// The engine's allocator in this process: with its polling thread stopped,
// what the engine frees stays with it until the release gives it back;
// running again, the thread gives it back by itself.
#include <gtest/gtest.h>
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

// Has the engine make and free about 40 MB of its own heap: it keeps its own
// copy of each user script's source, freed with the script.
void free_engine_memory() {
  const std::string source(2000, 'a');
  std::vector<WebKitUserScript*> scripts;
  for (int i = 0; i < 20000; ++i) {
    scripts.push_back(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr,
                                             nullptr));
  }
  for (auto* script : scripts) webkit_user_script_unref(script);
}

TEST(EngineHeap, FreedMemoryStaysUntilTheReleaseGivesItBack) {
  ASSERT_TRUE(shell::engine_heap::set_background_release(false))
      << "this engine has no switch for its allocator's polling thread";
  const long before = anonymous_kb();
  free_engine_memory();
  constexpr long kFreedKb = 20 * 1024;
  EXPECT_GT(anonymous_kb() - before, kFreedKb) << "the scripts were never held";
  // The polling thread would give freed pages back within about half a
  // second (pages free for 300 ms, looked at every 100 ms); stopped, nothing
  // does, however long the heap waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long waited = anonymous_kb();
  EXPECT_GT(waited - before, kFreedKb) << "the engine gave its freed pages back by itself";
  ASSERT_TRUE(shell::engine_heap::release_now());
  EXPECT_GT(waited - anonymous_kb(), kFreedKb) << "the release gave nothing back";

  // Polling again (the card is open), the engine gives freed pages back by
  // itself.
  ASSERT_TRUE(shell::engine_heap::set_background_release(true));
  const long released = anonymous_kb();
  free_engine_memory();
  EXPECT_TRUE(eventually([&] { return anonymous_kb() - released < kFreedKb / 2; }, 10s))
      << "released " << released << " KiB, now " << anonymous_kb() << " KiB";
}

}  // namespace
}  // namespace peloryx::testing
