/*
 * Runs a program for a test with standard error sent to a fresh temporary file. Once waitpid reaps
 * the child its status is cached, so later calls never wait on or signal that pid again; the
 * destructor kills and reaps a child that still runs and removes the file.
 */
#include "support/captured_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace peloryx::testing {

CapturedProcess::CapturedProcess(std::vector<std::string> argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "peloryx-stderr-XXXXXX").string();
  // mkstemp fills in the XXXXXX in place, so pattern now names the created file.
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  m_stderr_path = pattern;
  try {
    m_pid = spawn_process(argv, {}, Stream::null(), Stream::to(fd));
  } catch (...) {
    ::close(fd);
    ::unlink(m_stderr_path.c_str());
    // A destructor does not run after a throwing constructor, so the file is closed and removed
    // here.
    throw;
  }
  ::close(fd);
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
    // A child ended by a signal reports 128 plus its number, e.g. SIGKILL gives 137.
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> CapturedProcess::wait_exit(std::chrono::milliseconds limit) {
  eventually([this] { return !running(); }, limit);
  return m_status;
}

void CapturedProcess::signal(int sig) {
  if (running()) ::kill(m_pid, sig);
}

std::string CapturedProcess::stderr_text() const {
  return read_file(m_stderr_path);
}

}  // namespace peloryx::testing
