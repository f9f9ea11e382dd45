// Restarting after a fatal error: growing pauses, a limit for a program that
// keeps failing, a fresh count after a run that lasted, and the note one run
// leaves for the next.
#include <gtest/gtest.h>

#include "core/restart.hpp"

namespace peloryx::core {
namespace {

TEST(RestartPolicy, PausesLongerEachTimeAndGivesUpAfterQuickFailures) {
  std::vector<uint32_t> delays;
  int restarts = 0;
  while (auto plan = RestartPolicy::next(restarts, 3'000'000)) {
    EXPECT_EQ(plan->attempt, restarts + 1);
    delays.push_back(plan->delay_ms);
    restarts = plan->attempt;
    ASSERT_LT(delays.size(), 20u) << "never gives up";
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{1000, 2000, 4000, 8000}));
}

TEST(RestartPolicy, ARunThatLastedCountsAfresh) {
  const auto plan = RestartPolicy::next(RestartPolicy::kMaxRestarts, RestartPolicy::kStableUs + 1);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->attempt, 1);
  EXPECT_EQ(plan->delay_ms, 1000u);
  EXPECT_FALSE(
      RestartPolicy::next(RestartPolicy::kMaxRestarts, RestartPolicy::kStableUs).has_value());
}

TEST(RestartNote, OnlyWhatOneRunWritesIsRead) {
  struct Case {
    const char* text;
    int attempt;  // 0: not a note
    uint32_t delay_ms;
  };
  const Case cases[] = {
      {"1:1000", 1, 1000},
      {"4:8000", 4, 8000},
      {"2:99999999", 2, 8000},  // never a longer pause
                                // than the policy's
      {"0:1000", 0, 0},
      {"5:1000", 0, 0},
      {"-1:1000", 0, 0},
      {"1:", 0, 0},
      {"1", 0, 0},
      {"1:1000x", 0, 0},
      {":1000", 0, 0},
      {"", 0, 0},
      {"1:-5", 0, 0},
  };
  for (const auto& c : cases) {
    const auto plan = parse_restart_note(c.text);
    if (c.attempt == 0) {
      EXPECT_FALSE(plan.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(plan.has_value()) << c.text;
    EXPECT_EQ(plan->attempt, c.attempt) << c.text;
    EXPECT_EQ(plan->delay_ms, c.delay_ms) << c.text;
  }
}

}  // namespace
}  // namespace peloryx::core
