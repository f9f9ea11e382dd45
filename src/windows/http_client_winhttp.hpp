#pragma once
// The thread each WinHTTP request runs on, replaceable so tests can stand
// in for a system that has no thread to give; null restores std::thread.
#include "util/thread_pool.hpp"

namespace peloryx::windows {

void set_request_thread_starter(util::ThreadPool::ThreadStarter start);

}  // namespace peloryx::windows
