#pragma once
// A set of worker threads draining one queue. Used for command bodies (one
// pool for quick work, one for blocking work such as files and sound, and
// one per kind of web-service lookup).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace peloryx::util {

class ThreadPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Fixed: `threads` workers share the queue, a job waits for one to free.
  // OnDemand: `threads` workers are kept (none is fine), and a job that finds
  // none idle gets a worker of its own at once, which ends when the queue is
  // empty; at most `most` workers run at once, and a job beyond them waits
  // for one. For jobs that mostly wait (on the network): each one's time
  // limit then counts from when it was posted, not from when an earlier job
  // let go, while a flood of them holds a bounded number of threads.
  enum class Growth { Fixed, OnDemand };

  // Starts a thread running `body`; throws std::system_error when the
  // system has none to give, as std::thread does. Replaceable for tests.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  ThreadPool(std::string name, size_t threads, Growth growth = Growth::Fixed, size_t most = 0,
             ThreadStarter start = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  enum class Posted {
    Queued,
    Stopping,  // the pool is shutting down
    NoThread,  // the job needed a thread that could not be started
  };

  // Queues a job. Jobs must not throw; a job that does is stopped at its
  // boundary and the worker goes on. Unless it answers Queued the job is
  // dropped and never runs.
  Posted post(std::function<void()> job);

  // The same for a job that waits for a worker at most until `deadline`:
  // once it passes with the job still queued, `expired` runs in its place
  // (on a thread of the pool's own that watches such waits; at shutdown
  // without waiting for the deadline). Exactly one of the two runs when it
  // answers Queued.
  Posted post(std::function<void()> job, Clock::time_point deadline, std::function<void()> expired);

  // Stops taking jobs, finishes the queued ones and joins the workers.
  void shutdown();

 private:
  struct Job {
    std::function<void()> run;
    Clock::time_point deadline;
    std::function<void()> expired;
  };

  Posted enqueue(Job job);
  void start_thread(void (ThreadPool::*body)());
  void leave();                        // an ended extra thread hands its handle on; under m_mutex
  std::function<void()> take_front();  // under m_mutex, with a job queued
  void run();
  void run_extra();
  void watch();
  void run_job(std::function<void()>& job);

  std::string m_name;
  Growth m_growth;
  size_t m_most;
  ThreadStarter m_start;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_watch_cv;
  std::deque<Job> m_queue;
  std::vector<std::thread> m_threads;
  // Threads that were added on demand and have ended: joined by the next
  // post or by shutdown.
  std::vector<std::thread> m_ended;
  size_t m_idle = 0;     // kept workers waiting for a job
  size_t m_workers = 0;  // kept and added workers, the watcher not counted
  bool m_watching = false;
  bool m_stopping = false;
};

}  // namespace peloryx::util
