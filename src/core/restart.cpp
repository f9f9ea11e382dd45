#include "core/restart.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace peloryx::core {
namespace {

constexpr const char* kNoteVariable = "PELORYX_RESTART";
// The descriptor number of the instance socket handed on to a restarted run.
constexpr const char* kSocketVariable = "PELORYX_RESTART_SOCKET";
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

char** g_argv = nullptr;
int g_restarts = 0;                 // restarts in a row before this run
int64_t g_started_us = 0;           // when this run began, monotonic
std::atomic<int> g_hand_on_fd{-1};  // the instance socket, handed on at a restart
int g_handed_on_fd = -1;            // the one handed on to this run

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  return set;
}

// The pause before a restarted run goes on. Nothing else runs yet, so the
// stop signals can simply be held and waited for.
void wait_out(uint32_t delay_ms) {
  const sigset_t stops = stop_signals();
  sigset_t old;
  sigprocmask(SIG_BLOCK, &stops, &old);
  const int64_t deadline = g_get_monotonic_time() + int64_t{delay_ms} * 1000;
  for (int64_t left = deadline - g_get_monotonic_time(); left > 0;
       left = deadline - g_get_monotonic_time()) {
    const timespec limit{static_cast<time_t>(left / 1'000'000),
                         static_cast<long>(left % 1'000'000) * 1000};
    if (sigtimedwait(&stops, nullptr, &limit) > 0)
      ::_exit(0);  // asked to stop: nothing has started yet
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string read_small_file(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "re")) {
    char buffer[512];
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    text.assign(buffer, n);
    std::fclose(f);
  }
  return text;
}

// The direct children of this process (web and network processes, players):
// they belong to the run that ends, and the next run would never reap them.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
        name.data() + name.size())
      continue;
    const std::string stat = read_small_file("/proc/" + std::string(name) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After the name: " S ppid ...".
    const size_t ppid_at = stat.find(' ', close + 2);
    if (ppid_at == std::string::npos) continue;
    pid_t ppid = 0;
    std::from_chars(stat.data() + ppid_at + 1, stat.data() + stat.size(), ppid);
    if (ppid == self) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

void end_children() {
  const auto children = own_children();
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  const int64_t deadline = g_get_monotonic_time() + 2'000'000;
  for (pid_t pid : children) {
    // Another thread of this run may reap it first (ECHILD): fine.
    while (::waitpid(pid, nullptr, WNOHANG) == 0 && g_get_monotonic_time() < deadline) {
      const timespec step{0, 5'000'000};
      nanosleep(&step, nullptr);
    }
  }
}

// Only standard input, output and error go on to the next run (and the
// instance socket, see hand_on_at_restart): the database, the sharing
// server's socket and the X connection are opened afresh there.
void close_on_exec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  const int own = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(fds);
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "[Peloryx] Galat fatal; %s\n", why.c_str());
  std::fflush(stderr);
  ::_exit(kFatalExitStatus);
}

// This run's environment with the note for the next run. Built here rather
// than through setenv, which other threads' getenv calls could trip over.
std::vector<std::string> next_environment(const RestartPlan& plan, int socket_fd) {
  std::vector<std::string> out;
  const std::string prefix = std::string(kNoteVariable) + "=";
  const std::string socket_prefix = std::string(kSocketVariable) + "=";
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (!entry.starts_with(prefix) && !entry.starts_with(socket_prefix)) out.emplace_back(entry);
  }
  out.push_back(prefix + std::to_string(plan.attempt) + ":" + std::to_string(plan.delay_ms));
  if (socket_fd >= 0) out.push_back(socket_prefix + std::to_string(socket_fd));
  return out;
}

[[noreturn]] void restart_or_give_up() {
  // A stop signal from here on ends the program at once, as asked; the
  // run's own handlers cannot run any more.
  for (int sig : kStopSignals) ::signal(sig, SIG_DFL);
  std::fflush(stdout);
  const auto plan = RestartPolicy::next(g_restarts, g_get_monotonic_time() - g_started_us);
  if (!plan) {
    give_up("program sudah " + std::to_string(RestartPolicy::kMaxRestarts) +
            " kali dijalankan ulang berturut-turut, tidak dicoba lagi");
  }
  std::fprintf(
      stderr,
      "[Peloryx] Galat fatal; program dijalankan ulang dalam %u ms (percobaan %d dari %d)\n",
      plan->delay_ms, plan->attempt, RestartPolicy::kMaxRestarts);
  std::fflush(stderr);
  end_children();
  close_on_exec_from_3();
  int socket_fd = g_hand_on_fd.load();
  if (socket_fd >= 0 && ::fcntl(socket_fd, F_SETFD, 0) != 0) socket_fd = -1;
  const auto environment = next_environment(*plan, socket_fd);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // The error may come from a thread that holds every signal (GLib's worker):
  // the next run starts with none held.
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve("/proc/self/exe", g_argv, envp.data());
  const int error = errno;
  give_up(std::string("program tidak dapat dijalankan ulang: ") + std::strerror(error));
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize n_fields,
                           gpointer) {
  if (!(level & G_LOG_LEVEL_ERROR)) return g_log_writer_default(level, fields, n_fields, nullptr);
  // Errors are always fatal, and the default writer would abort on some of
  // them: write the line here, then start again instead of aborting.
  static std::atomic<pid_t> handling{0};
  pid_t first = 0;
  if (!handling.compare_exchange_strong(first, ::gettid())) {
    if (first == ::gettid())
      give_up("program tidak dapat dijalankan ulang");  // the restart itself failed
    for (;;) ::pause();  // another thread failed at the same moment: the first one ends this run
  }
  gchar* line = g_log_writer_format_fields(level, fields, n_fields, FALSE);
  std::fprintf(stderr, "%s\n", line);
  g_free(line);
  restart_or_give_up();
}

}  // namespace

std::optional<RestartPlan> RestartPolicy::next(int restarts, int64_t ran_us) {
  if (ran_us > kStableUs) restarts = 0;
  if (restarts >= kMaxRestarts) return std::nullopt;
  const int attempt = std::max(restarts, 0) + 1;
  return RestartPlan{attempt, kFirstDelayMs << (attempt - 1)};
}

std::optional<RestartPlan> parse_restart_note(std::string_view text) {
  RestartPlan plan;
  const char* end = text.data() + text.size();
  auto [after_attempt, e1] = std::from_chars(text.data(), end, plan.attempt);
  if (e1 != std::errc() || after_attempt == end || *after_attempt != ':') return std::nullopt;
  auto [after_delay, e2] = std::from_chars(after_attempt + 1, end, plan.delay_ms);
  if (e2 != std::errc() || after_delay != end) return std::nullopt;
  // Whatever the environment says, no longer than the policy ever waits.
  if (plan.attempt < 1 || plan.attempt > RestartPolicy::kMaxRestarts) return std::nullopt;
  plan.delay_ms =
      std::min(plan.delay_ms, RestartPolicy::kFirstDelayMs << (RestartPolicy::kMaxRestarts - 1));
  return plan;
}

void hand_on_at_restart(int instance_fd) {
  g_hand_on_fd.store(instance_fd);
}

int take_handed_on_socket() {
  return std::exchange(g_handed_on_fd, -1);
}

void restart_on_fatal_errors(char** argv) {
  g_argv = argv;
  // Read before the note: the socket is only taken from a run that is a
  // restart, and never given to the programs this one starts.
  int socket_fd = -1;
  if (const char* text = std::getenv(kSocketVariable)) {
    const std::string_view value(text);
    if (std::from_chars(value.data(), value.data() + value.size(), socket_fd).ptr !=
            value.data() + value.size() ||
        socket_fd <= 2)
      socket_fd = -1;
    ::unsetenv(kSocketVariable);
  }
  if (const char* note = std::getenv(kNoteVariable)) {
    const auto plan = parse_restart_note(note);
    ::unsetenv(kNoteVariable);  // not for the programs this one starts
    if (plan) {
      g_restarts = plan->attempt;
      // Kept open, so no other start takes the guard during the pause.
      if (socket_fd >= 0 && ::fcntl(socket_fd, F_SETFD, FD_CLOEXEC) == 0)
        g_handed_on_fd = socket_fd;
      wait_out(plan->delay_ms);
    }
  }
  g_started_us = g_get_monotonic_time();
  g_log_set_writer_func(&write_log, nullptr, nullptr);
}

}  // namespace peloryx::core
