#include "support/captured_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/temp_home.hpp"

namespace peloryx::testing {

CapturedProcess::CapturedProcess(std::vector<std::string> argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "peloryx-stderr-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  m_stderr_path = pattern;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fd, 2);
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fd);
  m_pid = pid;
}

CapturedProcess::~CapturedProcess() {
  if (running()) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  ::unlink(m_stderr_path.c_str());
}

bool CapturedProcess::running() {
  if (m_status || m_pid <= 0) return false;
  int status = 0;
  if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> CapturedProcess::wait_exit(std::chrono::milliseconds limit) {
  wait_until([this] { return !running(); }, limit);
  return m_status;
}

void CapturedProcess::signal(int sig) {
  if (running()) ::kill(m_pid, sig);
}

std::string CapturedProcess::stderr_text() const { return read_file(m_stderr_path); }

}  // namespace peloryx::testing
