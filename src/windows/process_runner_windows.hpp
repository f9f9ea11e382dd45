#pragma once
// The real process runner on Windows. Children get no console window
// (CREATE_NO_WINDOW), standard input from NUL, and their two output pipes
// are polled: once the child has exited, what is left in the pipes is taken
// and the run ends, even when a grandchild still holds the pipes open.
#include <string>
#include <string_view>
#include <vector>

#include "util/process_runner.hpp"

namespace peloryx::windows {

// One command line that CommandLineToArgvW (and the C runtime) splits back
// into exactly `argv`.
std::wstring build_command_line(const std::vector<std::wstring>& argv);

// One argument in quotes, as CommandLineToArgvW reads it back: backslashes
// doubled where a quote follows them, a quote escaped.
std::wstring quote_argument(std::wstring_view arg);

// The system's text for a Win32 error code, trimmed.
std::string system_error_message(unsigned long code);

class WindowsProcessRunner final : public util::ProcessRunner {
 public:
  // A program that cannot be started answers FailedToStart with the
  // system's error text in `err`.
  util::ProcessResult run(const std::vector<std::string>& argv,
                          const util::ProcessOptions& options) override;
};

}  // namespace peloryx::windows
