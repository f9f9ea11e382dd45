/*
 * Starts, waits for and ends child processes for tests. spawn_process builds argv and the
 * environment as C arrays and starts the program with posix_spawnp, with standard input always
 * read from /dev/null. wait_pid polls waitpid without blocking. ChildProcess owns one pid and ends
 * it when it is dropped or replaced by move-assignment. run_program and run_capture combine these
 * to run a program to its end under a deadline.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace peloryx::testing {
namespace {

// Inherited entries whose name is overridden are dropped and the overrides added at the end: with
// HOME=/a inherited and {HOME: /b} given, only HOME=/b remains.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!overrides.count(entry.substr(0, entry.find('=')))) out.push_back(entry);
  }
  for (const auto& [key, value] : overrides) out.push_back(key + "=" + value);
  return out;
}

// Null opens /dev/null write-only on `target`, Inherit leaves the parent's descriptor in place,
// and Fd duplicates the given descriptor onto `target`.
void route(posix_spawn_file_actions_t& actions, int target, Stream stream) {
  switch (stream.kind) {
    case Stream::Kind::Null:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
      break;
    case Stream::Kind::Inherit:
      break;
    case Stream::Kind::Fd:
      posix_spawn_file_actions_adddup2(&actions, stream.fd, target);
      break;
  }
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, Stream out, Stream err) {
  std::vector<char*> args;
  // The pointers refer to `argv` and `environment`, which outlive the posix_spawnp call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto environment = environment_with(env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  route(actions, 1, out);
  route(actions, 2, err);
  pid_t pid = -1;
  // posix_spawnp looks up args[0] on PATH and returns an error number instead of setting errno,
  // which is why strerror takes `rc`.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Checks every 5 ms. A waitpid error answers -1 as a value, not nothing. A zero limit still checks
// once.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, bool quiet)
    : m_pid(quiet ? spawn_process(argv, env)
                  : spawn_process(argv, env, Stream::inherit(), Stream::inherit())) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The process this object owned is ended before it takes over the other's pid.
    kill();
    m_pid = std::exchange(other.m_pid, -1);
  }
  return *this;
}

bool ChildProcess::running() const {
  if (m_pid <= 0) return false;
  int status = 0;
  // While the child runs, waitpid answers 0; a child that has already ended is reaped by this
  // call.
  return ::waitpid(m_pid, &status, WNOHANG) == 0;
}

void ChildProcess::kill(int signal) {
  if (m_pid <= 0) return;
  ::kill(m_pid, signal);
  if (!wait_pid(m_pid, 5s)) {
    ::kill(m_pid, SIGKILL);
    wait_pid(m_pid, 5s);
  }
  // Resetting the pid makes later kill() calls, including the destructor's, do nothing.
  m_pid = -1;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
  if (m_pid <= 0) return std::nullopt;
  const auto status = wait_pid(m_pid, limit);
  // The pid is kept on a timeout, so kill() can still end the process later.
  if (status) m_pid = -1;
  return status;
}

int run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                std::chrono::milliseconds limit) {
  const pid_t pid = spawn_process(argv, env);
  // An end by signal, or a failed waitpid, answers -1 like a timeout does.
  if (auto status = wait_pid(pid, limit)) return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  ::kill(pid, SIGKILL);
  wait_pid(pid, 5s);
  return -1;
}

ProgramOutput run_capture(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          std::chrono::milliseconds limit, bool with_stderr) {
  ProgramOutput result;
  int fds[2];
  // O_CLOEXEC closes both original descriptors in the child at exec, so the child keeps only the
  // copies made by dup2 onto 1 and 2.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = -1;
  try {
    pid = spawn_process(argv, env, Stream::to(fds[1]),
                        with_stderr ? Stream::to(fds[1]) : Stream::null());
  } catch (const std::runtime_error&) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd p{fds[0], POLLIN, 0};
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // poll waits at least 1 ms, and a timeout or error goes back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(1, left.count()))) <= 0) continue;
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // Zero means end of file; a read error also stops reading.
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  // Clamped at zero, a spent deadline gives wait_pid a single check.
  const auto left =
      std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
  auto status = wait_pid(pid, left);
  if (!status) {
    ::kill(pid, SIGKILL);
    wait_pid(pid, 5s);
    // On a timeout the status stays -1, but the output read so far is kept.
    return result;
  }
  result.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  return result;
}

}  // namespace peloryx::testing
