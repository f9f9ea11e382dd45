#pragma once
// Opening a shelf entry with its default application and showing it in
// Explorer. The system is reached through Opener, which tests replace.
#include <string>

namespace peloryx::windows {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens `path` with the default application for it (ShellExecuteExW, verb
  // "open"). Answers the system's error text, empty on success.
  virtual std::string open(const std::wstring& path) = 0;
  // Starts `program` with the whole `command_line` and does not wait for
  // it. Answers the system's error text, empty on success.
  virtual std::string start(const std::wstring& program, const std::wstring& command_line) = 0;
};

// The real one.
Opener& system_opener();

// Explorer by its full path in the Windows folder.
std::wstring explorer_path();

// explorer.exe /select,"<path>": the path quoted as the command-line rules
// read it back (a backslash before the closing quote doubled).
std::wstring reveal_command_line(const std::wstring& path);

// The two commands' steps; they throw CommandError with an Indonesian
// prefix and the system's text.
void open_path_windows(Opener& opener, const std::string& path);
void show_in_folder_windows(Opener& opener, const std::string& path);

}  // namespace peloryx::windows
