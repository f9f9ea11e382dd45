/*
 * Runs real programs through SubprocessRunner and checks the ProcessResult it returns: the outcome
 * kind, the exit status, both captured streams, the output cap with its truncated flag, and the
 * time limit. Each run takes an argument vector and an options pair. The tests pass {} for the
 * defaults, or a time limit followed by a byte cap.
 */
#include "util/process_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "support/temp_home.hpp"

namespace peloryx::util {
namespace {

using namespace std::chrono_literals;
using Outcome = ProcessResult::Outcome;

TEST(ProcessRunner, CapturesBothStreamsAndTheStatusWithoutAShell) {
  SubprocessRunner runner;
  // The script prints each extra argument followed by a bar. "sh" fills $0, so "$(id)" and "; ls"
  // would come back changed only if a shell reparsed them.
  const ProcessResult r = runner.run(
      {"sh", "-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b", "$(id)", "; ls"}, {});
  EXPECT_EQ(r.outcome, Outcome::Exited);
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_FALSE(r.succeeded());
  EXPECT_EQ(r.out, "a b|$(id)|; ls|") << "arguments reach the program untouched";
  EXPECT_EQ(r.err, "oops\n");

  const ProcessResult cat = runner.run({"cat"}, {});
  EXPECT_TRUE(cat.succeeded()) << "standard input is empty, not ours";
  EXPECT_EQ(cat.out, "");
}

TEST(ProcessRunner, ProgramsThatCannotStart) {
  SubprocessRunner runner;
  EXPECT_EQ(runner.run({"peloryx-no-such-program-here"}, {}).outcome, Outcome::FailedToStart);
  EXPECT_EQ(runner.run({}, {}).outcome, Outcome::FailedToStart);
  // A child killed by a signal is reported as Signalled, not through an exit status.
  EXPECT_EQ(runner.run({"sh", "-c", "kill -9 $$"}, {}).outcome, Outcome::Signalled);
}

TEST(ProcessRunner, OutputBeyondTheCapIsDropped) {
  SubprocessRunner runner;
  // head exits 0 only after writing all 300000 bytes. Success together with exactly 1000 bytes
  // kept shows the runner read past the cap and discarded the rest.
  const ProcessResult r = runner.run({"head", "-c", "300000", "/dev/zero"}, {3000ms, 1000});
  EXPECT_TRUE(r.succeeded()) << "the child is drained, not blocked";
  EXPECT_EQ(r.out.size(), 1000u);
  EXPECT_TRUE(r.truncated);
}

TEST(ProcessRunner, AChildPastItsTimeLimitIsKilledAndReaped) {
  testing::TempHome home;
  const std::string pid_file = home.root() + "/pid";
  SubprocessRunner runner;
  const auto start = std::chrono::steady_clock::now();
  // Here $0 is the pid file. exec makes sleep take over the shell's pid, so the number written is
  // the process the runner must kill and reap.
  const ProcessResult r =
      runner.run({"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file}, {2s, 1024});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.outcome, Outcome::TimedOut);
  EXPECT_FALSE(r.succeeded());
  EXPECT_LT(took, 20s);
  const int pid = std::stoi(testing::read_file(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped, no zombie left";
  EXPECT_EQ(errno, ESRCH);

  // A grandchild that keeps the pipe open does not hold the caller past the
  // limit either: the caller is back long before the grandchild ends.
  const auto again = std::chrono::steady_clock::now();
  // The backgrounded sleep inherits stdout, so the pipe stays open after sh exits. $! puts its pid
  // on the first line so the test can kill it at the end.
  const ProcessResult forked = runner.run({"sh", "-c", "sleep 90 & echo $!; echo hi"}, {3s, 1024});
  EXPECT_LT(std::chrono::steady_clock::now() - again, 45s);
  EXPECT_TRUE(forked.succeeded());
  const auto lines = forked.out.find('\n');
  ASSERT_NE(lines, std::string::npos) << forked.out;
  EXPECT_EQ(forked.out.substr(lines + 1), "hi\n");
  ::kill(std::stoi(forked.out.substr(0, lines)), SIGKILL);
}

}  // namespace
}  // namespace peloryx::util
