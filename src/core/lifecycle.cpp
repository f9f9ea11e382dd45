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

void exit_app(AppState& state, const Services& services, int code) {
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
