// The Windows process runner against real children under wine.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdlib>

#include "sharing/http_server.hpp"
#include "support/build_paths.hpp"
#include "support/helper_path.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using Outcome = util::ProcessResult::Outcome;

// The helper program that every child-running test below starts as argv[0], by the path that
// test::host_path_on_z gives for PELORYX_PROCESS_HELPER.
const std::string kHelper = test::host_path_on_z(PELORYX_PROCESS_HELPER);

// Turns each byte into two lowercase hex digits, so blanks, tabs, quotes and UTF-8 bytes compare
// exactly. For example, "ab" becomes "6162", and an empty string gives an empty result.
std::string hex(const std::string& text) {
  std::string out;
  // Holds two digits plus the terminator that snprintf writes.
  char buf[3];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// Arguments that stress Windows command-line quoting: an empty one, blanks, a tab, embedded
// quotes, backslashes that come right before a closing quote, a UNC-like path ending in a
// backslash, and multi-byte UTF-8 that contains a blank.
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

// Round-trips the arguments through build_command_line and the system parser, CommandLineToArgvW,
// without starting a process. Every element, including "prog.exe" at index 0, must come back
// unchanged.
TEST(WindowsCommandLine, SplitsBackIntoTheSameArgumentsInProcess) {
  std::vector<std::wstring> argv = {L"prog.exe"};
  for (const auto& a : kAwkwardArguments) argv.push_back(to_wide(a));
  const std::wstring line = build_command_line(argv);
  int argc = 0;
  // CommandLineToArgvW returns one allocation that must be released with LocalFree, which the test
  // does after the comparisons.
  wchar_t** parsed = CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(argc, static_cast<int>(argv.size())) << to_utf8_lossy(line);
  for (int i = 0; i < argc; ++i) EXPECT_EQ(std::wstring(parsed[i]), argv[i]) << i;
  LocalFree(parsed);
}

// Only a part that contains a blank gets quotes: the quoted path and "x" are joined by one space,
// and "reg.exe query" stays bare.
TEST(WindowsCommandLine, AProgramPathWithBlanksIsQuoted) {
  EXPECT_EQ(build_command_line({L"C:\\Program Files\\a.exe", L"x"}),
            L"\"C:\\Program Files\\a.exe\" x");
  EXPECT_EQ(build_command_line({L"reg.exe", L"query"}), L"reg.exe query");
}

// The helper's "args" mode is expected to print each argument it received as hex on its own line.
// An empty argument therefore shows up as a bare "\n" in the expected text.
TEST(WindowsProcessRunner, AChildReceivesEveryArgumentIntact) {
  std::vector<std::string> argv = {kHelper, "args"};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());
  const auto result = WindowsProcessRunner().run(argv, {std::chrono::seconds(30)});
  ASSERT_EQ(result.outcome, Outcome::Exited) << result.err;
  std::string expected;
  for (const auto& a : kAwkwardArguments) expected += hex(a) + "\n";
  EXPECT_EQ(result.out, expected);
}

// Standard output and standard error are captured apart. Exit status 7 still counts as the Exited
// outcome, but succeeded() is false for it.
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
  // The grandchild sleeps ten minutes with the pipes open: a run that waited
  // for them would last until its limit.
  const auto start = std::chrono::steady_clock::now();
  // The limit of 80 s is well above the 60 s bound checked next. Finishing under 60 s shows that
  // the run ended when the child exited, not when the inherited pipes closed.
  const auto result = WindowsProcessRunner().run({kHelper, "hold"}, {std::chrono::seconds(80)});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(result.succeeded()) << result.err;
  EXPECT_EQ(result.out, "parent-done");
  // The child wrote the grandchild's id on its standard error.
  const HANDLE grandchild =
      OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(std::atol(result.err.c_str())));
  ASSERT_NE(grandchild, nullptr) << result.err;
  // Ends the grandchild now so it does not keep running for its ten minutes after the test.
  TerminateProcess(grandchild, 0);
  CloseHandle(grandchild);
}

// A child holds nothing of the program but its standard handles: not a
// pipe the program made inheritable, nor the phone server's sockets (its
// listener, its stop signal).
TEST(WindowsProcessRunner, AChildGetsNoHandleButItsStandardOnes) {
  // The descriptor has no security descriptor and bInheritHandle set to TRUE, so both ends of the
  // pipe are marked inheritable.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
  // Port 0 lets the server bind any free port. Only its two socket handles matter here.
  const auto server = sharing::HttpServer::bind(0);
  ASSERT_TRUE(server);
  struct Case {
    const char* what;
    // The handle value is passed to the helper as decimal text. It means something in the child
    // only if the handle was inherited.
    uintptr_t handle;
  };
  const Case cases[] = {
      {"an inheritable pipe", reinterpret_cast<uintptr_t>(write_end)},
      {"the phone server's listener", static_cast<uintptr_t>(server->listen_fd())},
      {"the phone server's stop signal", static_cast<uintptr_t>(server->stop_fd())},
  };
  // Each case starts a fresh child that is told to use one handle value. It must succeed and print
  // nothing on standard output.
  for (const auto& c : cases) {
    const auto result = WindowsProcessRunner().run(
        {kHelper, "use-handle", std::to_string(c.handle)}, {std::chrono::seconds(30)});
    ASSERT_TRUE(result.succeeded()) << c.what << ": " << result.err;
    EXPECT_EQ(result.out, "") << c.what;
  }
  // The children have ended: what they wrote is in the pipe.
  DWORD available = 1;
  // With no buffer, PeekNamedPipe only reports how many bytes are waiting. It does not consume
  // them.
  ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u) << "a child wrote into the program's pipe";
  CloseHandle(write_end);
  CloseHandle(read_end);

  // Nor does any other program that starts later (the system's own ways of
  // starting one included).
  for (const int socket : {server->listen_fd(), server->stop_fd()}) {
    // Preset to the inherit bit so that an untouched value could not pass the check.
    DWORD flags = HANDLE_FLAG_INHERIT;
    // A Winsock socket is a kernel handle, so its inherit flag can be read with
    // GetHandleInformation.
    ASSERT_TRUE(
        GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(socket)), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << socket;
  }
}

// A system text with an insert names what it is about, or leaves it out.
TEST(WindowsErrorText, InsertsAreFilledOrLeftOut) {
  struct Case {
    std::wstring_view text;
    std::wstring_view subject;
    std::wstring_view expected;
  };
  // Worked cases: "%1" takes the subject. With an empty subject, the blank before the insert goes
  // too ("for." not "for ."), while a blank after it stays. "%2!s!" also takes the same subject.
  // "%%" becomes "%", and "%n" becomes a space.
  const Case cases[] = {
      {L"Bad EXE format for %1.", L"C:\a b\foto.png", L"Bad EXE format for C:\a b\foto.png."},
      {L"Bad EXE format for %1.", L"", L"Bad EXE format for."},
      {L"%1 is not a valid Win32 application.", L"", L" is not a valid Win32 application."},
      {L"Copy %1 to %2!s!?", L"x", L"Copy x to x?"},
      {L"100%% done%nnext", L"", L"100% done next"},
      {L"No inserts here.", L"x", L"No inserts here."},
  };
  // The source text is streamed as UTF-8 when a case fails.
  for (const auto& c : cases)
    EXPECT_EQ(fill_message_inserts(c.text, c.subject), c.expected) << to_utf8_lossy(c.text);

  // The system's own texts for codes whose message has an insert.
  for (const unsigned long code : {ERROR_BAD_EXE_FORMAT, ERROR_INVALID_ORDINAL,
                                   ERROR_MR_MID_NOT_FOUND, ERROR_DLL_INIT_FAILED}) {
    for (const std::wstring_view subject : {std::wstring_view(), std::wstring_view(L"foto.png")}) {
      const std::string text = system_error_message(code, subject);
      EXPECT_EQ(text.find('%'), std::string::npos) << code << ": " << text;
      EXPECT_FALSE(text.empty());
    }
  }
  // With a subject given, the filled text must actually contain it.
  EXPECT_NE(system_error_message(ERROR_BAD_EXE_FORMAT, L"foto.png").find("foto.png"),
            std::string::npos);
}

// No timeout is given here. The start itself fails, the outcome is FailedToStart, and the system's
// text ends up in err.
TEST(WindowsProcessRunner, AMissingProgramFailsToStartWithTheSystemText) {
  const auto result = WindowsProcessRunner().run({"peloryx-no-such-tool.exe"}, {});
  EXPECT_EQ(result.outcome, Outcome::FailedToStart);
  EXPECT_FALSE(result.err.empty());
}

TEST(WindowsProcessRunner, AChildPastItsTimeLimitIsEnded) {
  // A 20000 ms sleep against a 300 ms limit can only finish as TimedOut.
  const auto result =
      WindowsProcessRunner().run({kHelper, "sleep", "20000"}, {std::chrono::milliseconds(300)});
  EXPECT_EQ(result.outcome, Outcome::TimedOut);
}

}  // namespace
}  // namespace peloryx::windows
