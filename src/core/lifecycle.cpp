#include "core/lifecycle.hpp"

#include <gtk/gtk.h>

#include <atomic>

namespace peloryx::core {
namespace {
std::atomic<int> g_exit_code{0};
}

void quit_main_loop(int code) {
  g_exit_code = code;
  g_main_context_invoke(
      nullptr,
      +[](gpointer) -> gboolean {
        if (gtk_main_level() > 0) gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

int main_loop_exit_code() { return g_exit_code; }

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
