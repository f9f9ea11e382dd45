/*
 * Two gtest assertion helpers that turn a missing installed path or an absent X display into a
 * test failure, with a message saying how to set things up.
 */
#include "support/setup_tools.hpp"

#include <cstdlib>
#include <filesystem>

namespace peloryx::testing {

::testing::AssertionResult installed_by_setup(std::initializer_list<std::string> paths) {
  std::string missing;
  for (const std::string& path : paths) {
    std::error_code error;
    // An error while checking, such as an unreadable parent folder, counts as missing rather than
    // throwing; names join with commas, so missing a and c gives "a, c".
    if (!std::filesystem::exists(path, error)) missing += (missing.empty() ? "" : ", ") + path;
  }
  if (missing.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "missing: " << missing << "; scripts/setup installs it, so run scripts/setup";
}

::testing::AssertionResult has_display() {
  const char* display = std::getenv("DISPLAY");
  // A set but empty DISPLAY counts as no display, the same as an unset one.
  if (display && *display) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "no DISPLAY: run the suites through scripts/run-tests, which starts xvfb-run";
}

}  // namespace peloryx::testing
