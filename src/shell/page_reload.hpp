#pragma once
// When to load the page again after its web process ended: at once-ish the
// first time, then with growing waits, and not at all after a few quick
// losses in a row, so a page that always crashes cannot loop. A page that
// stayed up a while counts afresh.
#include <algorithm>
#include <cstdint>
#include <optional>

namespace peloryx::shell {

class PageReloadPolicy {
 public:
  static constexpr int kMaxAttempts = 5;
  static constexpr uint32_t kFirstDelayMs = 250;
  static constexpr uint32_t kMaxDelayMs = 30000;
  static constexpr int64_t kStableUs = 60'000'000;

  // The web process ended at `now_us` (monotonic): the wait before the next
  // load, or nothing when the attempts are used up.
  std::optional<uint32_t> on_terminated(int64_t now_us) {
    if (m_last_load_us && now_us - *m_last_load_us > kStableUs) m_attempts = 0;
    if (m_attempts >= kMaxAttempts) return std::nullopt;
    uint32_t delay = kFirstDelayMs;
    for (int i = 0; i < m_attempts && delay < kMaxDelayMs; ++i) delay *= 4;
    ++m_attempts;
    return std::min(delay, kMaxDelayMs);
  }

  // The page was loaded again at `now_us`.
  void on_reloaded(int64_t now_us) { m_last_load_us = now_us; }

  int attempts() const { return m_attempts; }

 private:
  int m_attempts = 0;
  std::optional<int64_t> m_last_load_us;
};

}  // namespace peloryx::shell
