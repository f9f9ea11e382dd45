#pragma once
// Start at logon on Windows: the value "Peloryx" under the current user's
// Run key, kept with the system's reg.exe (its exit code is the only truth).
#include <string>

#include "util/process_runner.hpp"

namespace peloryx::windows {

inline constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "Peloryx";

// True when `reg query` for the value exits with 0; never fails.
bool is_autostart_enabled_windows(util::ProcessRunner& runner = util::system_process_runner());

// Adds the running executable's path in double quotes, or deletes the
// value. Answers `enabled`; throws CommandError with the system's text when
// reg.exe cannot start, or "Gagal mengubah autostart Windows: " and its
// trimmed error output when it exits with another code than 0.
bool set_autostart_windows(bool enabled,
                           util::ProcessRunner& runner = util::system_process_runner());

// The running executable's path, lossy; "peloryx.exe" when unknown.
std::string current_executable_path();

}  // namespace peloryx::windows
