// The GUI loop's end on Linux: gtk_main on the main thread.
#include <gtk/gtk.h>

#include <atomic>

#include "core/lifecycle.hpp"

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

int main_loop_exit_code() {
  return g_exit_code;
}

}  // namespace peloryx::core
