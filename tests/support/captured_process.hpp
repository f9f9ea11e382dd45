#pragma once
// Starts a program for a test, with its standard error captured to a file,
// and never leaves it running.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.hpp"

namespace peloryx::testing {

class CapturedProcess {
 public:
  // Starts `argv` with the test's current environment.
  explicit CapturedProcess(std::vector<std::string> argv);
  ~CapturedProcess();  // kills and reaps the child if it still runs
  CapturedProcess(const CapturedProcess&) = delete;
  CapturedProcess& operator=(const CapturedProcess&) = delete;

  int pid() const { return m_pid; }
  // The exit status once the child ended within `limit`; nothing otherwise.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  bool running();
  void signal(int sig);
  std::string stderr_text() const;

 private:
  int m_pid = -1;
  std::optional<int> m_status;
  std::string m_stderr_path;
};

}  // namespace peloryx::testing
