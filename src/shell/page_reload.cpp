#include <cstdio>

#include "shell/shell_impl.hpp"

namespace peloryx::shell {

// The page lives in a separate process that can crash, be killed by the
// out-of-memory killer or end with the bus. Without it the window stays
// blank, so the page is loaded again; on its "ready" the kept events are
// replayed, as at start.
void Shell::Impl::on_web_process_terminated(WebKitWebView*,
                                            WebKitWebProcessTerminationReason reason,
                                            gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // our own doing
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "melebihi batas memori"
                                                                       : "berhenti tiba-tiba";
  if (self->reload_source) return;
  const auto delay = self->reloads.on_terminated(g_get_monotonic_time());
  if (!delay) {
    std::fprintf(stderr,
                 "[Peloryx] Proses web %s; halaman sudah %d kali dimuat ulang, tidak dicoba lagi\n",
                 why, self->reloads.attempts());
    return;
  }
  std::fprintf(stderr,
               "[Peloryx] Proses web %s; halaman dimuat ulang dalam %u ms (percobaan %d dari %d)\n",
               why, *delay, self->reloads.attempts(), PageReloadPolicy::kMaxAttempts);
  self->reload_source.reset(g_timeout_add(
      *delay,
      +[](gpointer d) -> gboolean {
        auto* s = static_cast<Impl*>(d);
        s->reload_source.release();
        s->reloads.on_reloaded(g_get_monotonic_time());
        s->shell.load_page();
        return G_SOURCE_REMOVE;
      },
      self));
}

}  // namespace peloryx::shell
