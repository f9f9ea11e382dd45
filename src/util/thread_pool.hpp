#pragma once
// A set of worker threads draining one queue. Used for command bodies (one
// pool for quick work, one for blocking work such as files and sound, one
// for the web-service lookups).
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
  // Fixed: `threads` workers share the queue, a job waits for one to free.
  // OnDemand: `threads` workers are kept, and a job that finds none idle
  // gets a worker of its own at once, which ends when the queue is empty.
  // For jobs that mostly wait (on the network): each one's time limit then
  // counts from when it was posted, not from when an earlier job let go.
  enum class Growth { Fixed, OnDemand };

  ThreadPool(std::string name, size_t threads, Growth growth = Growth::Fixed);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. Jobs must not throw; a job that does is stopped at its
  // boundary and the worker goes on.
  // Answers false (and drops the job) once the pool is shutting down.
  bool post(std::function<void()> job);

  // Stops taking jobs, finishes the queued ones and joins the workers.
  void shutdown();

 private:
  void run();
  void run_extra();
  void run_job(std::function<void()>& job);

  std::string m_name;
  Growth m_growth;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  // Workers that were added on demand and have ended: joined by the next
  // post or by shutdown.
  std::vector<std::thread> m_ended;
  size_t m_idle = 0;  // kept workers waiting for a job
  bool m_stopping = false;
};

}  // namespace peloryx::util
