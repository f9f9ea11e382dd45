// Reloads after a lost web process: growing waits, a limit for a page that
// keeps crashing, and a fresh count after the page stayed up.
#include <gtest/gtest.h>

#include "shell/page_reload.hpp"

using peloryx::shell::PageReloadPolicy;

TEST(PageReloadPolicy, WaitsLongerEachTimeAndGivesUpAfterQuickLosses) {
  PageReloadPolicy policy;
  int64_t now = 1'000'000;
  std::vector<uint32_t> delays;
  while (auto delay = policy.on_terminated(now)) {
    delays.push_back(*delay);
    now += *delay * 1000;
    policy.on_reloaded(now);
    now += 2'000'000;  // the new page dies two seconds later
    ASSERT_LT(delays.size(), 20u) << "never gives up";
  }
  EXPECT_EQ(delays, (std::vector<uint32_t>{250, 1000, 4000, 16000, 30000}));
  EXPECT_FALSE(policy.on_terminated(now + 1'000'000).has_value()) << "stays given up";
}

TEST(PageReloadPolicy, APageThatStayedUpAMinuteCountsAfresh) {
  PageReloadPolicy policy;
  int64_t now = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(policy.on_terminated(now).has_value());
    policy.on_reloaded(now += 1'000'000);
  }
  EXPECT_EQ(policy.on_terminated(now + PageReloadPolicy::kStableUs + 1), 250u);
  EXPECT_EQ(policy.attempts(), 1);
}
