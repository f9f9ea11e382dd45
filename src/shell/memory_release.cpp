// Memory given back when the card collapses: an opening leaves freed holes
// in the heaps of both processes (the card's drawing, its images and fonts),
// which the allocators keep mapped until told. A collapse is the moment
// nothing needs them, so no timer has to look for one. The page's start
// leaves the same, given back once its first picture shows.
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "shell/shell_impl.hpp"
#include "shell/web_extensions_dir.hpp"
#include "shell/web_process/engine_heap.hpp"
#include "shell/web_process/release_message.hpp"

namespace peloryx::shell {
namespace {

// After the window has shrunk, how long it must stay so before the memory
// is given back: the pointer passing over the strip reopens the card at
// once, and a release would only slow that opening.
constexpr guint kReleaseDelayMs = 1000;

// The folder of the web process's module: beside the program, else where
// the build put it.
std::string web_extensions_directory() {
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/')) + "/web-extensions";
    if (g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR)) return dir;
  }
  return PELORYX_WEB_EXTENSIONS_DIR;
}

}  // namespace

void Shell::Impl::load_web_process_module(WebKitWebContext* context) {
  engine_heap::slow_background_release();
  webkit_web_context_set_web_extensions_directory(context, web_extensions_directory().c_str());
}

void Shell::Impl::window_resized(int old_width, int old_height, int width, int height) {
  if (width >= old_width && height >= old_height) {
    // Open again before the release: nothing to give back yet.
    release_source.reset();
    return;
  }
  // Smaller before the page has said its first state is drawn: the window's
  // first placement, not a collapse. The page is still starting up then, and
  // a release would only slow its first picture: its memory goes back once
  // the first picture shows (growth_phase_changed).
  if (!growth.page_tells_paint()) return;
  schedule_release();
}

void Shell::Impl::schedule_release() {
  release_source.reset(g_timeout_add(
      kReleaseDelayMs,
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<Impl*>(d);
        self->release_source.release();
        self->release_memory();
        return G_SOURCE_REMOVE;
      },
      this));
}

uint64_t Shell::memory_releases() const {
  return m_impl->memory_releases;
}

void Shell::Impl::release_memory() {
  bench_mark("memory-released");
  ++memory_releases;
  ::malloc_trim(0);
  WebKitWebContext* context = webkit_web_view_get_context(shell.m_view);
  webkit_web_context_send_message_to_all_extensions(
      context, webkit_user_message_new(kReleaseMemoryMessage, nullptr));
}

}  // namespace peloryx::shell
