#include "app/app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>

#include "core/instance_guard.hpp"
#include "core/lifecycle.hpp"
#include "core/paths.hpp"
#include "core/restart.hpp"
#include "core/services.hpp"
#include "shell/bench_mark.hpp"

namespace peloryx::app {

using namespace core;

namespace {

// By then the page has loaded: its files were decompressed and served,
// the first commands answered, the monitors connected.
constexpr guint kStartupTrimSeconds = 10;

}  // namespace

void run_app() {
  // Each start-up step is marked under the trace switch, so a slow start
  // shows where it waited.
  shell::bench_mark("run-started");
  // The web process paints the page's tiles on the CPU, on its main thread.
  // Painted through GL, every new window size left its tile textures in the
  // GL driver's and the painting threads' memory (about 3 MB per
  // expand/collapse, never given back, in software GL); the card is small
  // enough that CPU painting costs little anywhere. Set before any thread
  // runs; a value the user set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", "0", FALSE);
  // The web and network processes hand every block over 128 KiB straight
  // back to the system when it is freed. glibc's default raises that limit
  // each time such a block is freed, after which the tile and texture
  // buffers of each window size were carved from the heap and never given
  // back (30 expand/collapse cycles: +17-19 MB, with this limit +8-9 MB).
  // glibc reads it as each child starts; this process's own allocator is
  // already set up.
  g_setenv("MALLOC_MMAP_THRESHOLD_", "131072", FALSE);
  // Without a GPU the compositor draws through Mesa's software rasteriser,
  // which by default hands every frame to one thread per core. For a card
  // this small the hand-over costs more than the drawing: one thread draws
  // each frame (about a fifth less CPU while the card moves) and the web
  // process keeps no idle rasteriser threads. A GPU driver ignores it.
  g_setenv("LP_NUM_THREADS", "0", FALSE);
  // The page's script heap holds about 3 MB. Collected concurrently, with a
  // marker thread per core, each collection that the clock's minute or an
  // event sets off woke the web process's main thread 60-150 times in one
  // second, and seven helper threads with it, on an idle strip. A heap this
  // small is collected in a few milliseconds on the main thread alone.
  g_setenv("JSC_useConcurrentGC", "0", FALSE);
  g_setenv("JSC_numberOfGCMarkers", "1", FALSE);

  // Leaked on purpose: background threads may still use the state while
  // the process ends through _exit.
  auto* running = new Program;

  // SIGINT, SIGTERM and SIGHUP (the session ending) leave through the same
  // path as exit_app. They are
  // caught from the very start; one that arrives before the GUI loop runs
  // ends the loop as soon as it starts.
  auto on_signal = +[](gpointer data) -> gboolean {
    auto* r = static_cast<Program*>(data);
    if (r->state)
      exit_app(*r->state, r->services, 0);
    else
      quit_main_loop(0);
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, on_signal, running);
  g_unix_signal_add(SIGTERM, on_signal, running);
  g_unix_signal_add(SIGHUP, on_signal, running);
  std::signal(SIGPIPE, SIG_IGN);

  const InstanceGuard guard = acquire_instance_guard(take_handed_on_socket());
  if (guard.state == GuardState::Duplicate) {
    std::fputs("Peloryx sudah berjalan di sistem. Menutup instance duplikat.\n", stderr);
    std::fflush(stderr);
    ::_exit(0);
  }
  hand_on_at_restart(guard.fd);
  shell::bench_mark("instance-guarded");

  build_program(*running, get_data_dir() + "/peloryx.db");
  shell::bench_mark("program-built");

  // GTK 3 cannot place or keep a window above on Wayland; go through
  // XWayland when it is there.
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    fatal_stop("Gagal menjalankan aplikasi: tidak dapat membuka tampilan (display)");
  }
  shell::bench_mark("display-opened");
  serve_instance_socket(guard.fd);

  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Program*>(data);
        const SetupContext context{r->state, r->commands.get()};
        // Events reach the page from here on.
        set_event_sink(r->services.event_sink);
        shell::bench_mark("loop-started");
        if (r->services.setup_window) r->services.setup_window(context);
        shell::bench_mark("window-set-up");
        for (const auto& start : r->services.background_tasks) start(context);
        shell::bench_mark("tasks-started");
        return G_SOURCE_REMOVE;
      },
      running);

  // Start-up leaves the heap full of freed holes (the page's decompressed
  // files above all) that the allocator keeps mapped; hand them back once.
  g_timeout_add_seconds(
      kStartupTrimSeconds,
      +[](gpointer) -> gboolean {
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);

  gtk_main();
  handle_run_exit(*running->state, running->services);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(main_loop_exit_code());
}

}  // namespace peloryx::app
