#pragma once
// Child processes of a test: started with the test's environment plus
// additions, waited for with a limit, and never left running.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace peloryx::testing {

using namespace std::chrono_literals;

// Where a child's standard output or error goes.
struct Stream {
  enum class Kind { Null, Inherit, Fd } kind = Kind::Null;
  int fd = -1;
  static Stream null() { return {}; }
  static Stream inherit() { return {Kind::Inherit, -1}; }
  static Stream to(int fd) { return {Kind::Fd, fd}; }
};

// Starts `argv` (looked up on PATH) with the test's environment overridden
// by `env` and standard input from /dev/null; throws std::runtime_error when
// it cannot be started.
pid_t spawn_process(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env = {}, Stream out = Stream::null(),
                    Stream err = Stream::null());

// Waits for `pid` to end and reaps it; answers its wait status, or nothing
// when it still runs after `limit`.
std::optional<int> wait_pid(pid_t pid, std::chrono::milliseconds limit);

// A child process with its own environment additions; ended (SIGTERM, then
// SIGKILL after a limit) when dropped.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv,
               const std::map<std::string, std::string>& env = {}, bool quiet = true);
  ~ChildProcess() { kill(); }
  ChildProcess(ChildProcess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }
  bool running() const;
  // Sends `signal` and waits (with a limit) for the process to end.
  void kill(int signal = 15);
  // Waits (with a limit) for the process to end by itself and answers its
  // wait status; nothing while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

 private:
  pid_t m_pid = -1;
};

// Runs a program to its end (with a limit) and answers its exit status
// (-1 when it did not end in time and was killed).
int run_program(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {},
                std::chrono::milliseconds limit = 60s);

// Runs a program to its end (with a limit) and answers its exit status and
// standard output (with its standard error too when `with_stderr`); status
// -1 when it did not end in time and was killed.
struct ProgramOutput {
  int status = -1;
  std::string out;
};
ProgramOutput run_capture(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds limit = 60s, bool with_stderr = false);

}  // namespace peloryx::testing
