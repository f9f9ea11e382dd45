#include "util/thread_pool.hpp"

#include <algorithm>
#include <exception>
#include <system_error>

#include "util/report.hpp"

namespace peloryx::util {
namespace {

constexpr auto kNoDeadline = ThreadPool::Clock::time_point::max();

}  // namespace

ThreadPool::ThreadPool(std::string name, size_t threads, Growth growth, size_t most,
                       ThreadStarter start)
    : m_name(std::move(name)),
      m_growth(growth),
      m_most(std::max({most, threads, size_t{1}})),
      m_start(start ? std::move(start)
                    : [](std::function<void()> body) { return std::thread(std::move(body)); }) {
  if (threads == 0 && growth == Growth::Fixed) threads = 1;
  try {
    for (size_t i = 0; i < threads; ++i) start_thread(&ThreadPool::run);
  } catch (...) {
    shutdown();  // the workers already started end before the pool is gone
    throw;
  }
}

ThreadPool::~ThreadPool() {
  shutdown();
}

void ThreadPool::start_thread(void (ThreadPool::*body)()) {
  // Room first: a thread that runs must never lose its handle.
  m_threads.reserve(m_threads.size() + 1);
  m_threads.push_back(m_start([this, body] { (this->*body)(); }));
  if (body != &ThreadPool::watch) ++m_workers;
}

ThreadPool::Posted ThreadPool::post(std::function<void()> job) {
  return enqueue({std::move(job), kNoDeadline, {}});
}

ThreadPool::Posted ThreadPool::post(std::function<void()> job, Clock::time_point deadline,
                                    std::function<void()> expired) {
  return enqueue({std::move(job), deadline, std::move(expired)});
}

ThreadPool::Posted ThreadPool::enqueue(Job job) {
  std::vector<std::thread> ended;
  Posted posted = Posted::Queued;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return Posted::Stopping;
    ended.swap(m_ended);
    const bool bounded = job.deadline != kNoDeadline;
    m_queue.push_back(std::move(job));
    // Each idle worker takes one queued job; a job beyond them gets a
    // worker of its own while there is room for one, else it waits, and a
    // bounded wait is watched.
    try {
      if (m_queue.size() > m_idle) {
        if (m_growth == Growth::OnDemand && m_workers < m_most) {
          start_thread(&ThreadPool::run_extra);
        } else if (bounded && !m_watching) {
          start_thread(&ThreadPool::watch);
          m_watching = true;
        }
      }
    } catch (const std::system_error&) {
      m_queue.pop_back();
      posted = Posted::NoThread;
    }
  }
  if (posted == Posted::Queued) {
    m_cv.notify_one();
    m_watch_cv.notify_one();
  }
  for (auto& t : ended) t.join();
  return posted;
}

void ThreadPool::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping && m_threads.empty() && m_ended.empty()) return;
    m_stopping = true;
  }
  m_cv.notify_all();
  m_watch_cv.notify_all();
  // Once stopping, no thread moves itself between the lists any more.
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

void ThreadPool::leave() {
  if (m_stopping) return;  // shutdown joins it where it stands
  const auto self = std::find_if(m_threads.begin(), m_threads.end(), [](const auto& t) {
    return t.get_id() == std::this_thread::get_id();
  });
  if (self != m_threads.end()) {
    m_ended.push_back(std::move(*self));
    m_threads.erase(self);
  }
}

std::function<void()> ThreadPool::take_front() {
  Job& front = m_queue.front();
  // A job whose wait ran out before the watcher got to it answers as the
  // watcher would have.
  const bool late = front.deadline != kNoDeadline && Clock::now() >= front.deadline;
  std::function<void()> job = std::move(late ? front.expired : front.run);
  m_queue.pop_front();
  return job;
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
      job = take_front();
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
        --m_workers;
        leave();
        return;
      }
      job = take_front();
    }
    run_job(job);
  }
}

void ThreadPool::watch() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    auto next = kNoDeadline;
    for (const auto& job : m_queue) next = std::min(next, job.deadline);
    if (next == kNoDeadline) break;
    const auto now = Clock::now();
    if (now < next && !m_stopping) {
      m_watch_cv.wait_until(lock, next);
      continue;
    }
    // Shutting down, every waiting job answers now rather than at its
    // deadline, so the end does not wait on each of them in turn.
    std::vector<std::function<void()>> expired;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
      if (it->deadline <= now || (m_stopping && it->deadline != kNoDeadline)) {
        expired.push_back(std::move(it->expired));
        it = m_queue.erase(it);
      } else {
        ++it;
      }
    }
    lock.unlock();
    for (auto& job : expired) run_job(job);
    lock.lock();
  }
  m_watching = false;
  leave();
}

}  // namespace peloryx::util
