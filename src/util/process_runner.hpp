#pragma once
// Runs an outside program and captures what it prints. Programs are started
// by name through PATH with an argument vector (never a shell), standard
// input empty, inherited descriptors closed, and a time limit after which
// the child is killed and reaped. Subsystems take a ProcessRunner& so tests
// can hand in a fake.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace peloryx::util {

struct ProcessOptions {
  std::chrono::milliseconds timeout{3000};
  // Output beyond this many bytes (per stream) is read and dropped.
  size_t max_output_bytes = 1024 * 1024;
};

struct ProcessResult {
  enum class Outcome { Exited, Signalled, TimedOut, FailedToStart };
  Outcome outcome = Outcome::FailedToStart;
  int exit_status = -1;  // when Exited
  std::string out;
  std::string err;
  bool truncated = false;

  bool succeeded() const { return outcome == Outcome::Exited && exit_status == 0; }
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs argv[0] with the rest as arguments and waits (at most the time
  // limit, plus the moment it takes to reap a killed child).
  virtual ProcessResult run(const std::vector<std::string>& argv,
                            const ProcessOptions& options) = 0;
};

// The real runner, on GSubprocess. Safe to call from any thread.
class SubprocessRunner final : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options) override;
};

// One process-wide real runner.
ProcessRunner& system_process_runner();

}  // namespace peloryx::util
