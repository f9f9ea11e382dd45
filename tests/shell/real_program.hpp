#pragma once
// The real program in a real window: its own X display (with a compositing
// manager), its own home and session bus, and its output in a log that is
// shown when the test fails.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"
#include "support/x_session.hpp"

namespace peloryx::testing {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

class RealProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    ASSERT_TRUE(display.start_compositor()) << "xcompmgr did not start";
  }

  // The program ends here, before any rig a test adds of its own.
  void TearDown() override {
    if (HasFailure() && !log_path.empty())
      std::cerr << "program output:\n" << read_file(log_path) << "\n";
    app.kill();
  }

  // Starts the program, with `extra_env` added to its environment, and waits
  // for its window to be mapped.
  void start_program(const std::map<std::string, std::string>& extra_env = {}) {
    log_path = home.root() + "/program.log";
    auto env = program_env(display);
    for (const auto& [name, value] : extra_env) env[name] = value;
    app = start_logged_program(env, log_path);
    ASSERT_TRUE(eventually(
        [&] { return (window_id = find_window(display, "Peloryx").value_or("")) != ""; }, 30s))
        << "no window named Peloryx";
  }

  std::optional<WindowGeometry> geometry() { return window_geometry(display, window_id); }

  std::string describe_geometry() {
    auto g = geometry();
    return g ? to_string(*g) : "(no window)";
  }

  std::string output() const { return read_file(log_path); }

  TempHome home;
  VirtualDisplay display{kScreenWidth, kScreenHeight};
  TestBuses buses{home.root()};
  ChildProcess app;
  std::string log_path;
  std::string window_id;
};

}  // namespace peloryx::testing
