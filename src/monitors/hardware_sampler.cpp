#include "monitors/hardware_sampler.hpp"

#include <pthread.h>

#include "util/report.hpp"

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
  // Sampling answers what it can read and never throws on its own: what
  // comes here is a fault, reported, and the next round starts afresh.
  try {
    refresh_gpu_reading(*m_state);
  } catch (...) {
    util::report_unexpected("Membaca GPU gagal", std::current_exception());
  }
  while (sleep(stop)) {
    Json payload;
    try {
      payload = to_json(sample_hardware(*m_state));
    } catch (...) {
      util::report_unexpected("Sampel perangkat keras gagal", std::current_exception());
      continue;
    }
    try {
      if (m_emit) m_emit(payload);
    } catch (...) {
      util::report_unexpected("Mengirim hardware-metrics gagal", std::current_exception());
    }
  }
}

}  // namespace peloryx::monitors
