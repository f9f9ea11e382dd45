/*
 * Reads and changes the logon Run value by running reg.exe through a ProcessRunner, and finds the
 * executable path that the value records.
 */
#include "windows/autostart_windows.hpp"

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <vector>

#include "core/errors.hpp"
#include "util/text.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// reg.exe answers at once on Windows; wine's first start of it is slow.
const util::ProcessOptions kRegOptions{std::chrono::seconds(60), 64 * 1024};

}  // namespace

std::string current_executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "peloryx.exe";
    // GetModuleFileNameW returns the buffer size when it truncates, so an n below the size means
    // the path is whole. The buffer doubles from MAX_PATH until a size of 32768 or more still
    // proves too small.
    if (n < buffer.size()) return to_utf8_lossy(std::wstring_view(buffer.data(), n));
    if (buffer.size() >= 32768) return "peloryx.exe";
    buffer.resize(buffer.size() * 2);
  }
}

bool is_autostart_enabled_windows(util::ProcessRunner& runner) {
  const std::vector<std::string> argv = {system_program_path("reg.exe"), "query", kRunKey, "/v",
                                         kRunValue};
  return runner.run(argv, kRegOptions).succeeded();
}

bool set_autostart_windows(bool enabled, util::ProcessRunner& runner) {
  std::vector<std::string> argv;
  if (enabled) {
    // Quoted so that a path with spaces reads as one program; /f replaces an existing value
    // without asking.
    argv = {system_program_path("reg.exe"),
            "add",
            kRunKey,
            "/v",
            kRunValue,
            "/t",
            "REG_SZ",
            "/d",
            "\"" + current_executable_path() + "\"",
            "/f"};
  } else {
    argv = {system_program_path("reg.exe"), "delete", kRunKey, "/v", kRunValue, "/f"};
  }
  const util::ProcessResult result = runner.run(argv, kRegOptions);
  using Outcome = util::ProcessResult::Outcome;
  // The runner's text is thrown as it stands; reg.exe's own error output is decoded lossily, so
  // any invalid bytes become U+FFFD.
  if (result.outcome == Outcome::FailedToStart) throw CommandError(result.err);
  if (!result.succeeded()) {
    const std::string err = util::lossy_utf8(result.err);
    throw CommandError("Gagal mengubah autostart Windows: " +
                       std::string(util::trim_unicode_whitespace(err)));
  }
  return enabled;
}

}  // namespace peloryx::windows
