// Media keys through PowerShell, seek and the empty monitors.
#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_runner.hpp"
#include "support/win_env.hpp"
#include "windows/media_windows.hpp"

namespace peloryx::windows {
namespace {

using test::FakeRunner;

// Next maps to 176, Previous to 177 and PlayPause to 179. Matching is case-sensitive, so "next"
// and the empty command both press 179.
TEST(WindowsMediaKeys, EachCommandPressesItsKeyThroughHiddenPowerShell) {
  // Started by its full path in the system's folder, which holds it.
  EXPECT_NE(GetFileAttributesW(test::wide(test::kSystemPowerShell).c_str()),
            INVALID_FILE_ATTRIBUTES);
  const std::pair<const char*, const char*> cases[] = {
      {"Next", "176"}, {"Previous", "177"}, {"PlayPause", "179"}, {"next", "179"}, {"", "179"}};
  for (const auto& [command, code] : cases) {
    FakeRunner runner([](const auto&) { return test::exited(0); });
    send_media_key_windows(command, runner);
    // Each command starts exactly one program.
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(
        runner.calls[0],
        (std::vector<std::string>{
            test::kSystemPowerShell, "-NoProfile", "-NonInteractive", "-Command",
            std::string("$wshell = New-Object -ComObject WScript.Shell; $wshell.SendKeys([char]") +
                code + ")"}))
        << command;
  }
}

// Neither a failure to start nor a nonzero exit is raised to the caller. Each attempt is still
// made once.
TEST(WindowsMediaKeys, AMissingOrFailingPowerShellStillCompletes) {
  FakeRunner missing([](const auto&) { return test::failed_to_start("not found"); });
  send_media_key_windows("Next", missing);
  FakeRunner failing([](const auto&) { return test::exited(1, "", "boom"); });
  send_media_key_windows("Next", failing);
  EXPECT_EQ(missing.calls.size() + failing.calls.size(), 2u);
  // Wine's own powershell is a stub that prints nothing and exits 0.
  send_media_key_windows("PlayPause");
}

// Seeking answers null. Each monitor starter lets go of the shared pointer it is given before
// returning, which the expired weak pointer shows.
TEST(WindowsMediaKeys, SeekAnswersNullAndMonitorsReleaseWhatTheyAreHanded) {
  EXPECT_TRUE(media_seek_windows(42.5).is_null());
  for (auto start : {start_media_monitor_windows, start_battery_monitor_windows,
                     start_network_monitor_windows, start_notification_monitor_windows}) {
    auto handle = std::make_shared<int>(1);
    std::weak_ptr<int> watch = handle;
    start(std::move(handle));
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace peloryx::windows
