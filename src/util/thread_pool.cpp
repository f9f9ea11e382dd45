#include "util/thread_pool.hpp"

#include <algorithm>
#include <exception>

#include "util/report.hpp"

namespace peloryx::util {

ThreadPool::ThreadPool(std::string name, size_t threads, Growth growth)
    : m_name(std::move(name)), m_growth(growth) {
  if (threads == 0) threads = 1;
  m_threads.reserve(threads);
  for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { run(); });
}

ThreadPool::~ThreadPool() {
  shutdown();
}

bool ThreadPool::post(std::function<void()> job) {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return false;
    m_queue.push_back(std::move(job));
    // Each idle worker takes one queued job; a job beyond them gets a
    // worker of its own.
    if (m_growth == Growth::OnDemand && m_queue.size() > m_idle) {
      m_threads.emplace_back([this] { run_extra(); });
    }
    ended.swap(m_ended);
  }
  m_cv.notify_one();
  for (auto& t : ended) t.join();
  return true;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping && m_threads.empty() && m_ended.empty()) return;
    m_stopping = true;
  }
  m_cv.notify_all();
  // Once stopping, no worker moves itself between the lists any more.
  for (auto* list : {&m_threads, &m_ended}) {
    for (auto& t : *list) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id())
        t.join();
      else if (t.joinable())
        t.detach();
    }
    list->clear();
  }
}

void ThreadPool::run_job(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    report_unexpected(m_name + ": job failed", std::current_exception());
  }
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      ++m_idle;
      m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      --m_idle;
      if (m_queue.empty()) return;
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    run_job(job);
  }
}

void ThreadPool::run_extra() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) {
        if (!m_stopping) {
          // Hand this thread's handle to the next post (or shutdown) to join.
          const auto self = std::find_if(m_threads.begin(), m_threads.end(), [](const auto& t) {
            return t.get_id() == std::this_thread::get_id();
          });
          if (self != m_threads.end()) {
            m_ended.push_back(std::move(*self));
            m_threads.erase(self);
          }
        }
        return;
      }
      job = std::move(m_queue.front());
      m_queue.pop_front();
    }
    run_job(job);
  }
}

}  // namespace peloryx::util
