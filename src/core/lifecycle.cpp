#include "core/lifecycle.hpp"

#include <atomic>
#include <functional>

#include "util/report.hpp"

namespace peloryx::core {
namespace {

// Runs one of the stops of leaving. Its failure is written down and passed
// over: leaving must always work, and each stop is best-effort.
void stop_quietly(const std::function<void()>& stop) {
  if (!stop) return;
  try {
    stop();
  } catch (...) {
    util::report_unexpected("Langkah penutupan gagal", std::current_exception());
  }
}

void run_stops(AppState& state, const Services& services, bool after_loop) {
  for (auto hook = services.stops.rbegin(); hook != services.stops.rend(); ++hook) {
    if (after_loop && !hook->again_after_loop) continue;
    if (hook->stop) stop_quietly([&] { hook->stop(state); });
  }
}

void stop_and_quit(AppState& state, const Services& services, int code) {
  run_stops(state, services, false);
  quit_main_loop(code);
}

std::atomic<bool> g_leaving{false};

}  // namespace

void exit_app(AppState& state, const Services& services, int code) {
  // The first exit lets the page save first; another exit request while it
  // does (a second signal) leaves at once.
  if (services.save_before_exit && !g_leaving.exchange(true)) {
    AppState* app = &state;
    const Services* hooks = &services;
    try {
      services.save_before_exit([app, hooks, code] { stop_and_quit(*app, *hooks, code); });
      return;
    } catch (...) {
      // The page could not be asked to save: leave without its save.
      util::report_unexpected("Halaman tidak dapat diminta menyimpan", std::current_exception());
    }
  }
  stop_and_quit(state, services, code);
}

void handle_run_exit(AppState& state, const Services& services) {
  run_stops(state, services, true);
}

}  // namespace peloryx::core
