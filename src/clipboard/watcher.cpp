#include "clipboard/watcher.hpp"

#include <gtk/gtk.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "util/gui_thread.hpp"
#include "util/report.hpp"
#include "util/stoppable_sleep.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_reads_begun{0};

void note_read_begun() {
  const uint64_t n = ++g_reads_begun;
  static const bool trace = std::getenv("PELORYX_CLIPBOARD_TRACE") != nullptr;
  if (!trace) return;
  std::fprintf(stderr, "[clipboard] read %llu\n", static_cast<unsigned long long>(n));
  std::fflush(stderr);
}

// How long the first read waits for a starting notifier's first line. It
// ends as soon as the line comes; a loaded machine can take seconds to start
// wl-paste, and reading before it would store the start-up content later.
constexpr std::chrono::milliseconds kBaselineWaitLimit{15000};

// The notifier child as only this file knows it: `pid` names our own child
// until it is reaped, and it is reaped and cleared under `mutex`, the lock
// the stop path signals under. So a signal never reaches a process that
// merely got the same number after ours ended.
struct NotifierProcess {
  std::mutex mutex;
  pid_t pid = 0;
};

NotifierProcess& notifier_process() {
  static auto* process = new NotifierProcess();  // immortal: detached threads use it at exit
  return *process;
}

// Requested at exit: the application's notifier is not started again.
std::stop_source& exit_stop() {
  static auto* source = new std::stop_source();
  return *source;
}

// True while a notifier is being started for the first time and has neither
// delivered its first line nor ended: the loop's first read waits for it.
std::atomic<bool> g_notifier_settling{false};

void end_settling() {
  if (g_notifier_settling.exchange(false)) wake_clipboard_watcher();
}

void name_thread(const char* name) {
  ::pthread_setname_np(::pthread_self(), name);
}

// Blocks until `ready()` holds, a stop is requested or `deadline` passes.
// Every change of a flag the predicate reads comes with a wake.
template <typename F>
void wait_for_flags(std::stop_token& stop, F ready, std::optional<Clock::time_point> deadline) {
  WatcherWake& wake = watcher_wake();
  std::unique_lock lock(wake.mutex);
  if (deadline) {
    wake.changed.wait_until(lock, stop, *deadline, ready);
  } else {
    wake.changed.wait(lock, stop, ready);
  }
}

std::optional<ClipboardRead> safe_read(const std::optional<std::string>& key) {
  try {
    return read_clipboard_checked(key);
  } catch (...) {
    // A read never fails on its own: what comes here is a fault.
    util::report_unexpected("Membaca papan klip gagal", std::current_exception());
    return std::nullopt;
  }
}

bool is_empty(const ClipboardSnapshot& snapshot) {
  return snapshot.files.empty() && !snapshot.text && !snapshot.image;
}

void signal_notifier_child() {
  NotifierProcess& process = notifier_process();
  std::lock_guard lock(process.mutex);
  if (process.pid > 0) ::kill(process.pid, SIGTERM);
}

enum class NotifierStart { Started, Stopped, Failed };

NotifierStart run_notifier_once(std::stop_token stop) {
  WatcherFlags& flags = watcher_flags();
  NotifierProcess& process = notifier_process();
  pid_t pid = 0;
  int out = -1;
  {
    std::lock_guard lock(process.mutex);
    if (stop.stop_requested()) return NotifierStart::Stopped;
    // One line per change. The command reads the offered content to its
    // end: a command that leaves early (printf did) closes the pipe while
    // the copying program still writes, and wl-copy then loses the
    // selection now and again, so a fresh copy is gone before anyone
    // pastes it. Its input is empty when the selection is cleared.
    const char* argv[] = {"wl-paste", "--watch", "wc", "-c", nullptr};
    // Not reaped by GLib: the pid must stay ours until we clear it.
    const auto spawn_flags = static_cast<GSpawnFlags>(
        G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
        G_SPAWN_STDERR_TO_DEV_NULL | G_SPAWN_CLOEXEC_PIPES);
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr, spawn_flags, nullptr,
                                  nullptr, &pid, nullptr, &out, nullptr, &error)) {
      g_clear_error(&error);
      end_settling();
      return NotifierStart::Failed;
    }
    process.pid = pid;
    flags.watcher_pid.store(static_cast<uint32_t>(pid));
  }
  std::stop_callback on_stop(stop, signal_notifier_child);
  // Ends the run when the process exits even if a child of it still holds
  // the pipe open. Without it, only the end of output does.
  const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  char buffer[8192];
  std::string pending;
  bool first = true;
  bool going = true;
  auto take_line = [&](const std::string& line) {
    if (!util::is_valid_utf8(line)) return false;
    if (first) {
      flags.wayland_watch_active.store(true);
      first = false;
      end_settling();
    }
    flag_clipboard_changed();
    return true;
  };
  for (;;) {
    pollfd fds[2] = {{out, POLLIN, 0}, {exited, POLLIN, 0}};
    if (::poll(fds, exited >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t newline;
      while (going && (newline = pending.find('\n')) != std::string::npos) {
        going = take_line(pending.substr(0, newline));
        pending.erase(0, newline + 1);
      }
      if (!going) break;
      continue;
    }
    if (exited >= 0 && fds[1].revents != 0) break;  // gone, and all it wrote is read
  }
  if (going && !pending.empty()) take_line(pending);
  ::close(out);
  flags.wayland_watch_active.store(false);
  end_settling();
  wake_clipboard_watcher();
  if (!going) ::kill(pid, SIGKILL);  // still unreaped, so still ours

  // Wait for the exit without reaping, then reap and clear in one step.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(process.mutex);
    // Cleared before the reap, so even a reader without the lock never
    // sees the number once it may name another process.
    process.pid = 0;
    auto expected = static_cast<uint32_t>(pid);
    flags.watcher_pid.compare_exchange_strong(expected, 0);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (exited >= 0) ::close(exited);
  return NotifierStart::Started;
}

}  // namespace

void register_owner_change_hook() {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  if (!clipboard || g_signal_lookup("owner-change", G_OBJECT_TYPE(clipboard)) == 0) return;
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) {
                     watcher_flags().owner_changes.fetch_add(1);
                     flag_clipboard_changed();
                   }),
                   nullptr);
  watcher_flags().gtk_hook_connected.store(true);
}

void run_wl_paste_watcher(std::stop_token stop) {
  run_notifier_once(std::move(stop));
}

void run_wl_paste_supervisor(std::stop_token stop, NotifierBackoff backoff) {
  auto delay = backoff.first;
  for (;;) {
    const auto began = Clock::now();
    if (run_notifier_once(stop) != NotifierStart::Started) break;
    // Until it is back, reads fall back to GTK and polling.
    if (Clock::now() - began >= backoff.settled) delay = backoff.first;
    if (!util::sleep_until(stop, Clock::now() + delay)) break;
    delay = std::min(delay * 2, backoff.longest);
  }
  end_settling();
}

void run_clipboard_watcher(const core::DbHandle& db, std::stop_token stop, WatcherTiming timing) {
  if (!util::sleep_until(stop, Clock::now() + timing.first_delay)) return;
  WatcherFlags& flags = watcher_flags();
  // Later reads go through wl-paste once the notifier is live, so the
  // start-up content is noted through it too.
  if (g_notifier_settling.load()) {
    wait_for_flags(
        stop, [&] { return !g_notifier_settling.load() || flags.wayland_watch_active.load(); },
        Clock::now() + kBaselineWaitLimit);
    if (stop.stop_requested()) return;
  }

  bool first_read = true;
  bool retry_due = false;
  bool retrying = false;
  auto read_and_process = [&] {
    note_read_begun();
    std::optional<std::string> own_image_key;
    if (!first_read) {
      auto own = lock_own_write_key();
      own_image_key = known_image_key(*own);
    }
    auto read = safe_read(own_image_key);
    if (!read) return;
    if (read->gui_timed_out && is_empty(read->snapshot)) {
      // The GUI thread was too busy to answer: nothing was learnt about
      // the clipboard. Ask once more at the next beat, then give up.
      retry_due = !retrying;
      retrying = !retrying;
      if (!retry_due) first_read = false;
      return;
    }
    retrying = false;
    process_clipboard_snapshot(db, std::move(read->snapshot), first_read);
    first_read = false;
  };
  read_and_process();

  auto source_live = [&] {
    return flags.gtk_hook_connected.load() || flags.wayland_watch_active.load();
  };
  auto changed = [&] { return flags.clipboard_changed.load(std::memory_order_acquire); };
  uint32_t ticks = 0;
  auto add_ticks = [&](uint64_t n) {
    ticks = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{ticks} + n, UINT32_MAX));
  };
  auto last_beat = Clock::now();
  for (;;) {
    auto next_beat = last_beat + timing.tick;
    if (!retry_due && source_live() && !changed()) {
      // No beat can read before a flag changes: sleep until one does, then
      // keep to the beat as if it had ticked meanwhile.
      wait_for_flags(
          stop, [&] { return changed() || !source_live(); }, std::nullopt);
      if (stop.stop_requested()) return;
      const auto now = Clock::now();
      if (now >= next_beat) {
        const auto beats = static_cast<uint64_t>((now - last_beat) / timing.tick);
        add_ticks(beats);
        next_beat = last_beat + (beats + 1) * timing.tick;
      }
    }
    if (!util::sleep_until(stop, next_beat)) return;
    add_ticks(1);
    const bool taken = flags.clipboard_changed.exchange(false, std::memory_order_acq_rel);
    bool read = false;
    if (taken || retry_due) {
      read = true;
    } else if (source_live()) {
      read = false;
    } else {
      read = ticks >= timing.poll_ticks;
    }
    if (read) {
      retry_due = false;
      read_and_process();
      ticks = 0;
    }
    last_beat = Clock::now();
  }
}

WatcherThreads start_watcher_threads(const core::DbHandle& db, WatcherTiming timing,
                                     NotifierBackoff backoff) {
  WatcherThreads threads;
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    g_notifier_settling.store(true);
    threads.notifier = std::jthread([backoff](std::stop_token stop) {
      name_thread("clip-notify");
      run_wl_paste_supervisor(stop, backoff);
    });
  }
  threads.loop = std::jthread([db, timing](std::stop_token stop) {
    name_thread("clip-watch");
    run_clipboard_watcher(db, stop, timing);
  });
  return threads;
}

void start_clipboard_watchers(const core::DbHandle& db) {
  util::post_to_gui([] { register_owner_change_hook(); });
  if (std::getenv("WAYLAND_DISPLAY") != nullptr) {
    g_notifier_settling.store(true);
    std::thread([token = exit_stop().get_token()] {
      name_thread("clip-notify");
      run_wl_paste_supervisor(token);
    }).detach();
  }
  // Runs until the process ends.
  std::thread([db] {
    name_thread("clip-watch");
    run_clipboard_watcher(db, std::stop_token{});
  }).detach();
}

uint64_t clipboard_reads_begun() {
  return g_reads_begun.load();
}

void stop_clipboard_watcher() {
  exit_stop().request_stop();
  NotifierProcess& process = notifier_process();
  std::lock_guard lock(process.mutex);
  const uint32_t pid = watcher_flags().watcher_pid.exchange(0);
  if (pid != 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
}

}  // namespace peloryx::clipboard
