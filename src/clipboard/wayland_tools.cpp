/*
 * Runs the wl-clipboard programs with bounded waits. run_wl_paste goes through the shared process
 * runner with a 5 s limit and an output cap, and returns the output only when the run succeeded
 * and fits. run_wl_copy drives a GSubprocess on a private GLib main context: it feeds the input
 * asynchronously, iterates that context until the write finishes or a 5 s timer fires, and on
 * expiry kills the child and still waits for the pending callback.
 */
#include "clipboard/wayland_tools.hpp"

#include <gio/gio.h>

#include <chrono>

#include "util/owned.hpp"

namespace peloryx::clipboard {
namespace {

// wl-paste hands over what the compositor gives it; a peer that never
// finishes sending must not hold the watcher for good.
constexpr std::chrono::milliseconds kPasteLimit{5000};
constexpr guint kCopyLimitMs = 5000;

// Filled in by the communicate callback. It lives on run_wl_copy's stack, so that function must
// not return before done is true.
struct CopyWait {
  bool done = false;
  bool ok = false;
};

}  // namespace

std::optional<std::string> run_wl_paste(const std::vector<std::string>& args, size_t max_bytes,
                                        bool* started) {
  std::vector<std::string> argv{"wl-paste"};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessOptions options;
  options.timeout = kPasteLimit;
  // One byte over the caller's limit separates output that fits exactly from output that is too
  // long. With max_bytes 10, the runner keeps up to 11 bytes, and 11 > 10 is rejected below.
  options.max_output_bytes = max_bytes + 1;
  auto result = util::system_process_runner().run(argv, options);
  // Only FailedToStart counts as not started; a timeout or a nonzero exit still reports true.
  if (started) *started = result.outcome != util::ProcessResult::Outcome::FailedToStart;
  if (!result.succeeded() || result.truncated || result.out.size() > max_bytes) return std::nullopt;
  return std::move(result.out);
}

bool run_wl_copy(const std::optional<std::string>& mime_type, std::string_view input) {
  std::vector<const char*> argv{"wl-copy"};
  if (mime_type) {
    argv.push_back("--type");
    argv.push_back(mime_type->c_str());
  }
  // g_subprocess_newv wants a null-terminated vector; the "--type" value borrows mime_type's
  // buffer, which outlives the call.
  argv.push_back(nullptr);

  // The private context is made thread default so the async callback and the timer dispatch here
  // rather than on another loop. It is popped only after the inner block has released the process,
  // bytes, cancellable and timer.
  const util::ContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  bool ok = false;
  {
    GError* error = nullptr;
    const util::ObjectPtr<GSubprocess> owned_process(
        g_subprocess_newv(argv.data(),
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          &error));
    GSubprocess* process = owned_process.get();
    if (!process) {
      // The program could not be started: the error is dropped and ok stays false.
      g_clear_error(&error);
    } else {
      const util::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new(input.data(), input.size()));
      const util::ObjectPtr<GCancellable> cancellable(g_cancellable_new());
      CopyWait wait;
      g_subprocess_communicate_async(
          process, bytes.get(), cancellable.get(),
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<CopyWait*>(data);
            // A write error (the program closed its input early) is ignored:
            // the exit status decides.
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, nullptr,
                                            nullptr);
            w->done = true;
          },
          &wait);
      // Set by the timer's callback on the same private context, so both flags change only inside
      // g_main_context_iteration.
      bool expired = false;
      const util::AttachedSource timer(g_timeout_source_new(kCopyLimitMs));
      g_source_set_callback(
          timer.get(),
          +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
          },
          &expired, nullptr);
      g_source_attach(timer.get(), context.get());
      while (!wait.done && !expired) g_main_context_iteration(context.get(), TRUE);
      if (!wait.done) {
        // Kill first, then cancel the pending write. The loop that follows must run until the
        // callback fires, since the callback writes into `wait` on this stack.
        g_subprocess_force_exit(process);
        g_cancellable_cancel(cancellable.get());
        while (!wait.done) g_main_context_iteration(context.get(), TRUE);
      } else {
        // communicate ends once the input is written and the child exited.
        if (!g_subprocess_get_if_exited(process)) {
          // Blocks until the exit status is known, in case communicate finished before the exit
          // was reaped.
          g_subprocess_wait(process, nullptr, nullptr);
        }
        ok = g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
      }
    }
  }
  g_main_context_pop_thread_default(context.get());
  return ok;
}

}  // namespace peloryx::clipboard
