#pragma once
// Programs and rigs that scripts/setup installs. A test that needs one fails
// when it is missing: skipping would hide a broken set-up. (Skips stay for
// what setup cannot give, such as root rights.)
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace peloryx::testing {

// Success when every path exists; otherwise a failure naming the missing ones.
::testing::AssertionResult installed_by_setup(std::initializer_list<std::string> paths);

// Success when the suites run on a display, as scripts/run-tests gives them
// (xvfb-run).
::testing::AssertionResult has_display();

}  // namespace peloryx::testing
