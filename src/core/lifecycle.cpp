#include "core/lifecycle.hpp"

#include <atomic>

namespace peloryx::core {
namespace {

void stop_and_quit(AppState& state, const Services& services, int code) {
  // Each stop swallows its own failures: leaving must always work.
  try {
    if (services.shutdown_sharing_server) services.shutdown_sharing_server(state);
  } catch (...) {
  }
  try {
    if (services.stop_clipboard_watcher) services.stop_clipboard_watcher();
  } catch (...) {
  }
  try {
    if (services.stop_playback) services.stop_playback();
  } catch (...) {
  }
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
    }
  }
  stop_and_quit(state, services, code);
}

void handle_run_exit(const Services& services) {
  try {
    if (services.stop_clipboard_watcher) services.stop_clipboard_watcher();
  } catch (...) {
  }
  try {
    if (services.stop_playback) services.stop_playback();
  } catch (...) {
  }
}

}  // namespace peloryx::core
