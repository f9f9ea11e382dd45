/*
 * Runs a child with GSubprocess, with stdout and stderr piped and stdin from /dev/null, driving
 * all waiting on a private main context pushed as thread default for the call. Two Capture records
 * watch the pipes with pollable sources and append into the ProcessResult up to a byte limit,
 * while an async wait records the exit. run iterates the context until the child has exited and
 * both pipes are at end, kills it at the deadline and reaps it within kReapLimitMs, then removes
 * the watches and maps what happened to an Outcome.
 */
#include "util/process_runner.hpp"

#include <gio/gio.h>

#include <memory>

#include "util/owned.hpp"

namespace peloryx::util {
namespace {

// One captured stream, read as its pipe becomes readable.
struct Capture {
  // These point into the ProcessResult being filled. Both captures share one `truncated` flag, so
  // it only tells that some stream overflowed.
  std::string* text = nullptr;
  size_t limit = 0;
  bool* truncated = nullptr;
  bool open = true;
  // The watch source reference, released by unwatch; null when the stream was not pollable.
  GSource* source = nullptr;
};

// Reads until the pipe would block, so one wakeup drains everything available. End of stream or a
// read error marks the capture closed and removes its source.
gboolean on_readable(GObject* stream, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  char buffer[16384];
  for (;;) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(
        G_POLLABLE_INPUT_STREAM(stream), buffer, sizeof buffer, nullptr, &error);
    if (n < 0) {
      const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (would_block) return G_SOURCE_CONTINUE;
      capture->open = false;
      return G_SOURCE_REMOVE;
    }
    if (n == 0) {
      capture->open = false;
      return G_SOURCE_REMOVE;
    }
    // Bytes past the limit are still read, so the child is not stalled on a full pipe, but are
    // dropped. For example, with limit 10, 8 held and 16 read: room is 2, take is 2, and truncated
    // is set.
    const size_t room = capture->limit - std::min(capture->limit, capture->text->size());
    const size_t take = std::min(room, static_cast<size_t>(n));
    capture->text->append(buffer, take);
    if (take < static_cast<size_t>(n)) *capture->truncated = true;
  }
}

void watch(Capture& capture, GInputStream* stream, GMainContext* context) {
  // A missing or unpollable stream counts as already at end, so the finish test does not wait on
  // it.
  if (!stream || !G_IS_POLLABLE_INPUT_STREAM(stream)) {
    capture.open = false;
    return;
  }
  capture.source = g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(stream), nullptr);
  g_source_set_callback(capture.source, G_SOURCE_FUNC(on_readable), &capture, nullptr);
  g_source_attach(capture.source, context);
}

void unwatch(Capture& capture) {
  if (!capture.source) return;
  g_source_destroy(capture.source);
  g_source_unref(capture.source);
  capture.source = nullptr;
}

struct Waiting {
  bool done = false;
};

void on_exited(GObject* process, GAsyncResult* result, gpointer data) {
  // The result is ignored. This callback also runs when the wait is cancelled, which is what lets
  // the cancel path end its wait.
  g_subprocess_wait_finish(G_SUBPROCESS(process), result, nullptr);
  static_cast<Waiting*>(data)->done = true;
}

gboolean on_deadline(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `context` until `done` holds or `ms` milliseconds pass.
template <typename Done>
bool iterate_until(GMainContext* context, Done done, guint ms) {
  // The timer writes to this local, so it is destroyed before returning. The answer is whether
  // `done` holds, not whether time ran out.
  bool expired = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, on_deadline, &expired, nullptr);
  g_source_attach(timer, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

// A private main context for the duration of one run, so the waits work on
// any thread (the GUI thread included) without touching its loop.
class ScopedContext {
 public:
  ScopedContext() : m_context(g_main_context_new()) {
    // Async operations started while this context is thread default, such as the wait below,
    // dispatch to it rather than to the thread's usual loop.
    g_main_context_push_thread_default(m_context);
  }
  ~ScopedContext() {
    // Pops before the unref, undoing the push in stack order.
    g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
  }
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  GMainContext* get() const { return m_context; }

 private:
  GMainContext* m_context;
};

// Extra wait after a kill or cancel, on top of options.timeout.
constexpr guint kReapLimitMs = 2000;

}  // namespace

ProcessResult SubprocessRunner::run(const std::vector<std::string>& argv,
                                    const ProcessOptions& options) {
  ProcessResult result;
  // An empty argv or program name leaves the outcome at FailedToStart without spawning.
  if (argv.empty() || argv.front().empty()) return result;

  ScopedContext context;
  ObjectPtr<GSubprocessLauncher> launcher(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
  g_subprocess_launcher_set_stdin_file_path(launcher.get(), "/dev/null");
  std::vector<const char*> args;
  args.reserve(argv.size() + 1);
  // The nullptr-terminated array points into `argv`'s strings, which outlive the spawn.
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  GError* error = nullptr;
  ObjectPtr<GSubprocess> process(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
  // A spawn failure, such as a program not found on PATH, also ends as FailedToStart.
  if (!process) {
    if (error) g_error_free(error);
    return result;
  }

  // The sources hold the addresses of these Captures, so unwatch has to run before they go out of
  // scope.
  Capture out{&result.out, options.max_output_bytes, &result.truncated};
  Capture err{&result.err, options.max_output_bytes, &result.truncated};
  watch(out, g_subprocess_get_stdout_pipe(process.get()), context.get());
  watch(err, g_subprocess_get_stderr_pipe(process.get()), context.get());
  Waiting waiting;
  ObjectPtr<GCancellable> cancellable(g_cancellable_new());
  g_subprocess_wait_async(process.get(), cancellable.get(), on_exited, &waiting);

  // A negative timeout clamps to 0, a timer that expires at once.
  const auto limit = static_cast<guint>(std::max<long long>(0, options.timeout.count()));
  const bool finished = iterate_until(
      context.get(), [&] { return waiting.done && !out.open && !err.open; }, limit);
  bool killed = false;
  // The child is killed only while it has not exited. One that exited with a pipe still open at
  // the deadline is left as it is, and its output is cut short.
  if (!finished && !waiting.done) {
    g_subprocess_force_exit(process.get());
    killed = true;
    iterate_until(
        context.get(), [&] { return waiting.done; }, kReapLimitMs);
  }
  unwatch(out);
  unwatch(err);
  if (!waiting.done) {
    // Unkillable child (stuck in the kernel): stop waiting, but let the
    // pending callback run before `waiting` goes away.
    g_cancellable_cancel(cancellable.get());
    iterate_until(
        context.get(), [&] { return waiting.done; }, kReapLimitMs);
    result.outcome = ProcessResult::Outcome::TimedOut;
    return result;
  }

  // A killed child reports TimedOut although it ended by signal; otherwise the outcome is the exit
  // status or Signalled.
  if (killed) {
    result.outcome = ProcessResult::Outcome::TimedOut;
  } else if (g_subprocess_get_if_exited(process.get())) {
    result.outcome = ProcessResult::Outcome::Exited;
    result.exit_status = g_subprocess_get_exit_status(process.get());
  } else {
    result.outcome = ProcessResult::Outcome::Signalled;
  }
  return result;
}

ProcessRunner& system_process_runner() {
  static auto* runner = new SubprocessRunner;  // immortal: used by threads during exit
  return *runner;
}

}  // namespace peloryx::util
