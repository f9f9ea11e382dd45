#pragma once
// The real process runner on Windows. Children get no console window
// (CREATE_NO_WINDOW), standard input from NUL, no handle of this process
// but their three standard ones, and their two output pipes
// are polled: once the child has exited, what is left in the pipes is taken
// and the run ends, even when a grandchild still holds the pipes open.
#include <string>
#include <string_view>
#include <vector>

#include "util/process_runner.hpp"

struct _PROCESS_INFORMATION;  // <windows.h>'s PROCESS_INFORMATION

namespace peloryx::windows {

// One command line that CommandLineToArgvW (and the C runtime) splits back
// into exactly `argv`.
std::wstring build_command_line(const std::vector<std::wstring>& argv);

// One argument in quotes, as CommandLineToArgvW reads it back: backslashes
// doubled where a quote follows them, a quote escaped.
std::wstring quote_argument(std::wstring_view arg);

// The system's text for a Win32 error code, trimmed. Its inserts ("%1")
// name `subject` (a path, a program); without one they are left out.
std::string system_error_message(unsigned long code, std::wstring_view subject = {});

// A system message's inserts filled with `subject`, or left out with the
// blanks before them when it is empty; "%%" and "%n" as the system means them.
std::wstring fill_message_inserts(std::wstring_view text, std::wstring_view subject);

// CreateProcessW that hands the child these three standard handles and no
// other handle of this process (any may be null). `command_line` may be
// written into.
bool create_process_with_handles(const wchar_t* program, std::wstring& command_line,
                                 unsigned long flags, void* input, void* output, void* error,
                                 _PROCESS_INFORMATION& started);

class WindowsProcessRunner final : public util::ProcessRunner {
 public:
  // A program that cannot be started answers FailedToStart with the
  // system's error text in `err`.
  util::ProcessResult run(const std::vector<std::string>& argv,
                          const util::ProcessOptions& options) override;
};

}  // namespace peloryx::windows
