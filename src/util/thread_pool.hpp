#pragma once
// A fixed set of worker threads draining one queue. Used for command bodies
// (one pool for quick work, one for blocking work such as files and sound).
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
  ThreadPool(std::string name, size_t threads);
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

  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  bool m_stopping = false;
};

}  // namespace peloryx::util
