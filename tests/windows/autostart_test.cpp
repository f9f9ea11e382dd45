// Registry autostart: real reg.exe under wine, and fakes for what wine's
// reg.exe does differently (its error text goes to standard output).
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "core/errors.hpp"
#include "support/build_paths.hpp"
#include "support/fake_runner.hpp"
#include "support/helper_path.hpp"
#include "support/win_env.hpp"
#include "windows/autostart_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using test::exited;
using test::failed_to_start;
using test::FakeRunner;

std::optional<std::wstring> stored_value() {
  wchar_t data[4096];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Peloryx", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(WindowsAutostart, AddQueryOverwriteAndDeleteWithTheRealRegTool) {
  try {
    set_autostart_windows(false);
  } catch (const CommandError&) {
  }
  EXPECT_FALSE(is_autostart_enabled_windows());

  EXPECT_TRUE(set_autostart_windows(true));
  EXPECT_TRUE(set_autostart_windows(true));  // overwrites
  EXPECT_TRUE(is_autostart_enabled_windows());
  EXPECT_EQ(stored_value(), to_wide("\"" + current_executable_path() + "\""));

  EXPECT_FALSE(set_autostart_windows(false));
  EXPECT_FALSE(is_autostart_enabled_windows());
  EXPECT_EQ(stored_value(), std::nullopt);

  // Nothing left to delete: reg.exe exits with another code than 0.
  EXPECT_EQ(
      error_of([] { set_autostart_windows(false); }).rfind("Gagal mengubah autostart Windows: ", 0),
      0u);
}

TEST(WindowsAutostart, RunsRegWithTheExactArguments) {
  FakeRunner runner([](const auto&) { return exited(0); });
  EXPECT_TRUE(is_autostart_enabled_windows(runner));
  EXPECT_TRUE(set_autostart_windows(true, runner));
  EXPECT_FALSE(set_autostart_windows(false, runner));
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string reg = test::in_system_folder("reg.exe");
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0], (std::vector<std::string>{reg, "query", key, "/v", "Peloryx"}));
  EXPECT_EQ(runner.calls[1],
            (std::vector<std::string>{reg, "add", key, "/v", "Peloryx", "/t", "REG_SZ", "/d",
                                      "\"" + current_executable_path() + "\"", "/f"}));
  EXPECT_EQ(runner.calls[2], (std::vector<std::string>{reg, "delete", key, "/v", "Peloryx", "/f"}));
}

TEST(WindowsAutostart, FailuresAsTheUserSeesThem) {
  struct Case {
    util::ProcessResult result;
    bool enabled_answer;
    std::string set_error;
  };
  const Case cases[] = {
      // Windows' reg.exe writes its complaint to standard error.
      {exited(1, "",
              "  ERROR: The system was unable to find the specified registry key or value.\r\n"),
       false,
       "Gagal mengubah autostart Windows: ERROR: The system was unable to find the specified "
       "registry key or value."},
      // Wine's writes it to standard output: only the exit code counts.
      {exited(1, "reg: Unable to find the specified registry value\r\n", ""), false,
       "Gagal mengubah autostart Windows: "},
      {exited(5, "", " \r\n\t"), false, "Gagal mengubah autostart Windows: "},
      // A tool that cannot start: the system's text alone.
      {failed_to_start("The system cannot find the file specified."), false,
       "The system cannot find the file specified."},
  };
  for (const Case& c : cases) {
    FakeRunner runner([&](const auto&) { return c.result; });
    EXPECT_EQ(is_autostart_enabled_windows(runner), c.enabled_answer);
    EXPECT_EQ(error_of([&] { set_autostart_windows(true, runner); }), c.set_error);
    EXPECT_EQ(error_of([&] { set_autostart_windows(false, runner); }), c.set_error);
  }
}

// A program called reg.exe in the working folder (a downloads folder, say)
// must never be the one started.
TEST(WindowsAutostart, ARegToolInTheWorkingFolderIsNeverStarted) {
  test::TempDir tmp;
  const std::filesystem::path planted = std::filesystem::path(tmp.wpath()) / L"reg.exe";
  std::filesystem::copy_file(test::wide(test::host_path_on_z(PELORYX_PROCESS_HELPER)), planted);
  wchar_t old_dir[MAX_PATH + 1];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH + 1, old_dir), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(tmp.wpath().c_str()));
  // The stand-in refuses these arguments with exit code 102; the real tool
  // stores the value.
  const std::string outcome = error_of([] { set_autostart_windows(true); });
  const bool stored = stored_value().has_value();
  try {
    set_autostart_windows(false);
  } catch (const CommandError&) {
  }
  SetCurrentDirectoryW(old_dir);
  EXPECT_EQ(outcome, "(no error)");
  EXPECT_TRUE(stored);
}

}  // namespace
}  // namespace peloryx::windows
