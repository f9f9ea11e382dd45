#include "util/gui_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace peloryx::util {
namespace {
std::atomic<std::thread::id> g_gui_thread{};
}

void set_gui_thread() {
  g_gui_thread = std::this_thread::get_id();
}

bool on_gui_thread() {
  return g_gui_thread.load() == std::this_thread::get_id();
}

void post_to_gui(std::function<void()> job) {
  if (on_gui_thread()) {
    job();
    return;
  }
  // An attached source, not g_main_context_invoke: that one runs the job on
  // the calling thread whenever it can acquire an idle context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto holder = std::make_unique<std::function<void()>>(std::move(job));
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      holder.release(), +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace peloryx::util
