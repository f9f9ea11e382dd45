#include "util/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <system_error>

#include "support/wait.hpp"

namespace peloryx::util {
namespace {

using namespace std::chrono_literals;
using Posted = ThreadPool::Posted;

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Holds the jobs that wait on it until released (or a minute has passed,
// so a failed test still ends).
class Gate {
 public:
  void wait() const { static_cast<void>(m_open.wait_for(60s)); }
  void open() { m_release.set_value(); }

 private:
  std::promise<void> m_release;
  std::shared_future<void> m_open = m_release.get_future().share();
};

// Starts `allowed` threads, then fails as a system out of threads does.
ThreadPool::ThreadStarter starter_failing_after(int allowed) {
  return [left = std::make_shared<std::atomic<int>>(allowed)](std::function<void()> body) {
    if (left->fetch_sub(1) <= 0) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return std::thread(std::move(body));
  };
}

TEST(ThreadPool, OnDemandRunsAtMostItsCeilingAtOnceAndTheRestInTurn) {
  constexpr int kJobs = 12;
  constexpr size_t kMost = 3;
  const size_t before = thread_count();
  Gate gate;
  std::atomic<int> running = 0, most_running = 0, done = 0;
  {
    ThreadPool pool("test", 0, ThreadPool::Growth::OnDemand, kMost);
    for (int i = 0; i < kJobs; ++i) {
      ASSERT_EQ(pool.post([&] {
        const int now = ++running;
        for (int seen = most_running; now > seen && !most_running.compare_exchange_weak(seen, now);)
          ;
        gate.wait();
        --running;
        ++done;
      }),
                Posted::Queued);
    }
    // Every thread a post starts exists once it answered.
    EXPECT_LE(thread_count(), before + kMost);
    ASSERT_TRUE(peloryx::testing::eventually([&] { return running == int{kMost}; }));
    gate.open();
    ASSERT_TRUE(peloryx::testing::eventually([&] { return done == kJobs; }));
  }
  EXPECT_EQ(most_running, int{kMost});
}

// The watch over a wait: a job still queued at its deadline answers its
// expiry while every worker is held; one whose deadline is far runs once a
// worker frees. Each job ends in exactly one of the two; at shutdown the
// waiting ones answer at once, not at their deadlines.
TEST(ThreadPool, AJobWaitingPastItsDeadlineExpiresWhileTheWorkersAreHeld) {
  {
    Gate gate;
    std::atomic<int> ran = 0, expired = 0;
    std::promise<void> first_expired;
    ThreadPool pool("test", 0, ThreadPool::Growth::OnDemand, 1);
    ASSERT_EQ(pool.post([&] { gate.wait(); }), Posted::Queued);
    ASSERT_EQ(pool.post([&] { ++ran; }, ThreadPool::Clock::now() + 50ms,
                        [&] {
                          ++expired;
                          first_expired.set_value();
                        }),
              Posted::Queued);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pool.post([&] { ++ran; }, ThreadPool::Clock::now() + 60s, [&] { ++expired; }),
                Posted::Queued);
    }
    EXPECT_EQ(first_expired.get_future().wait_for(60s), std::future_status::ready)
        << "the expiry waited for a worker";
    gate.open();
    EXPECT_TRUE(peloryx::testing::eventually([&] { return ran == 3; }));
    pool.shutdown();
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(ran, 3);
  }
  {
    Gate gate;
    std::atomic<int> ran = 0, expired = 0;
    ThreadPool pool("test", 0, ThreadPool::Growth::OnDemand, 1);
    ASSERT_EQ(pool.post([&] { gate.wait(); }), Posted::Queued);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(pool.post([&] { ++ran; }, ThreadPool::Clock::now() + 60s, [&] { ++expired; }),
                Posted::Queued);
    }
    auto shut = std::async(std::launch::async, [&] { pool.shutdown(); });
    EXPECT_TRUE(peloryx::testing::eventually([&] { return expired == 3; }, 30s))
        << "shutdown left the waiting jobs to their deadlines";
    gate.open();
    shut.get();
    EXPECT_EQ(ran, 0);
  }
}

// A thread the system will not give: the post says so and drops the job,
// which never runs; the pool goes on with the threads it has.
TEST(ThreadPool, AThreadThatCannotStartDropsTheJobAndSaysSo) {
  {
    ThreadPool pool("test", 0, ThreadPool::Growth::OnDemand, 4, starter_failing_after(0));
    std::atomic<bool> ran = false;
    EXPECT_EQ(pool.post([&] { ran = true; }), Posted::NoThread);
    EXPECT_EQ(pool.post([&] { ran = true; }, ThreadPool::Clock::now() + 1s, [&] { ran = true; }),
              Posted::NoThread);
    pool.shutdown();
    EXPECT_FALSE(ran);
  }
  {
    // One worker, no thread left to watch a wait beyond it.
    ThreadPool pool("test", 0, ThreadPool::Growth::OnDemand, 1, starter_failing_after(1));
    Gate gate;
    std::atomic<int> ran = 0;
    ASSERT_EQ(pool.post([&] { gate.wait(); }), Posted::Queued);
    EXPECT_EQ(pool.post([&] { ++ran; }, ThreadPool::Clock::now() + 60s, [&] { ++ran; }),
              Posted::NoThread);
    EXPECT_EQ(pool.post([&] { ++ran; }), Posted::Queued);  // an unbounded wait needs no watch
    gate.open();
    pool.shutdown();
    EXPECT_EQ(ran, 1);
  }
  // Kept workers that cannot all start: the ones that did end, nothing
  // escapes but the error.
  EXPECT_THROW(ThreadPool("test", 3, ThreadPool::Growth::Fixed, 0, starter_failing_after(2)),
               std::system_error);
}

}  // namespace
}  // namespace peloryx::util
