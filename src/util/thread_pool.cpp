#include "util/thread_pool.hpp"

#include <exception>

#include "util/report.hpp"

namespace peloryx::util {

ThreadPool::ThreadPool(std::string name, size_t threads) : m_name(std::move(name)) {
  if (threads == 0) threads = 1;
  m_threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  shutdown();
}

bool ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_queue.push_back(std::move(job));
  }
  m_cv.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping && m_threads.empty()) return;
    m_stopping = true;
  }
  m_cv.notify_all();
  for (auto& t : m_threads) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id())
      t.join();
    else if (t.joinable())
      t.detach();
  }
  m_threads.clear();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      if (m_queue.empty()) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      report_unexpected(m_name + ": job failed", std::current_exception());
    }
  }
}

}  // namespace peloryx::util
