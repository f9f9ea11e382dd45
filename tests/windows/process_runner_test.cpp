// The Windows process runner against real children under wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <chrono>

#include "support/helper_path.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using Outcome = util::ProcessResult::Outcome;

const std::string kHelper = test::host_path_on_z(PELORYX_PROCESS_HELPER);

std::string hex(const std::string& text) {
  std::string out;
  char buf[3];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

const std::vector<std::string> kAwkwardArguments = {
    "plain",
    "",
    "two words",
    "\"C:\\Program Files\\Peloryx\\peloryx.exe\"",
    "ends in backslash\\",
    "trailing\\\\",
    "a\\\\\"b",
    "\\\\server\\share\\",
    "tab\there",
    "quote\"inside",
    "\\\"",
    "caf\xC3\xA9 \xF0\x9F\x8E\xB5",
};

TEST(WindowsCommandLine, SplitsBackIntoTheSameArgumentsInProcess) {
  std::vector<std::wstring> argv = {L"prog.exe"};
  for (const auto& a : kAwkwardArguments) argv.push_back(to_wide(a));
  const std::wstring line = build_command_line(argv);
  int argc = 0;
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(argc, static_cast<int>(argv.size())) << to_utf8_lossy(line);
  for (int i = 0; i < argc; ++i) EXPECT_EQ(std::wstring(parsed[i]), argv[i]) << i;
  LocalFree(parsed);
}

TEST(WindowsCommandLine, AProgramPathWithBlanksIsQuoted) {
  EXPECT_EQ(build_command_line({L"C:\\Program Files\\a.exe", L"x"}),
            L"\"C:\\Program Files\\a.exe\" x");
  EXPECT_EQ(build_command_line({L"reg.exe", L"query"}), L"reg.exe query");
}

TEST(WindowsProcessRunner, AChildReceivesEveryArgumentIntact) {
  std::vector<std::string> argv = {kHelper, "args"};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  const auto result = WindowsProcessRunner().run(argv, {std::chrono::seconds(30)});
  ASSERT_EQ(result.outcome, Outcome::Exited) << result.err;
  std::string expected;
  for (const auto& a : kAwkwardArguments) expected += hex(a) + "\n";
  EXPECT_EQ(result.out, expected);
}

TEST(WindowsProcessRunner, CapturesBothStreamsAndTheExitCode) {
  const auto result =
      WindowsProcessRunner().run({kHelper, "exit", "7"}, {std::chrono::seconds(30)});
  EXPECT_EQ(result.outcome, Outcome::Exited);
  EXPECT_EQ(result.exit_status, 7);
  EXPECT_EQ(result.out, "to-out");
  EXPECT_EQ(result.err, "to-err");
  EXPECT_FALSE(result.succeeded());
}

TEST(WindowsProcessRunner, AGrandchildHoldingThePipesDoesNotKeepTheRunWaiting) {
  const auto start = std::chrono::steady_clock::now();
  const auto result = WindowsProcessRunner().run({kHelper, "hold"}, {std::chrono::seconds(60)});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(result.succeeded()) << result.err;
  EXPECT_EQ(result.out, "parent-done");
  // The grandchild sleeps 15 s with the pipes open.
  EXPECT_LT(took, std::chrono::seconds(12));
}

TEST(WindowsProcessRunner, AMissingProgramFailsToStartWithTheSystemText) {
  const auto result = WindowsProcessRunner().run({"peloryx-no-such-tool.exe"}, {});
  EXPECT_EQ(result.outcome, Outcome::FailedToStart);
  EXPECT_FALSE(result.err.empty());
}

TEST(WindowsProcessRunner, AChildPastItsTimeLimitIsEnded) {
  const auto result =
      WindowsProcessRunner().run({kHelper, "sleep", "20000"}, {std::chrono::milliseconds(300)});
  EXPECT_EQ(result.outcome, Outcome::TimedOut);
}

}  // namespace
}  // namespace peloryx::windows
