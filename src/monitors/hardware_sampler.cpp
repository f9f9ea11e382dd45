#include "monitors/hardware_sampler.hpp"

#include <pthread.h>

namespace peloryx::monitors {

HardwareSampler::HardwareSampler(std::shared_ptr<HardwareState> state,
                                 std::chrono::milliseconds interval, Emit emit)
    : m_state(std::move(state)),
      m_interval(interval),
      m_emit(std::move(emit)),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

HardwareSampler::~HardwareSampler() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

bool HardwareSampler::sleep(std::stop_token& stop) {
  std::unique_lock lock(m_mutex);
  // A spurious wake-up resumes the wait for the time that remains.
  const auto deadline = std::chrono::steady_clock::now() + m_interval;
  m_wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

void HardwareSampler::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "hw-sampler");
  try {
    refresh_gpu_reading(*m_state);
  } catch (const std::exception&) {
    // Without a GPU reading the samples show no GPU.
  }
  while (sleep(stop)) {
    // A sample that fails is skipped; the next one starts afresh.
    Json payload;
    try {
      payload = to_json(sample_hardware(*m_state));
    } catch (const std::exception&) {
      continue;
    }
    try {
      if (m_emit) m_emit(payload);
    } catch (const std::exception&) {
      // A sample nobody could take is dropped; the next one follows.
    }
  }
}

}  // namespace peloryx::monitors
