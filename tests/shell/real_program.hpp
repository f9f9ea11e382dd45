#pragma once
// The real program in a real window: its own X display (with a compositing
// manager), its own home and session bus, and its output in a log that is
// shown when the test fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "core/database.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"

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
  // for its window to be mapped. `cpus` (a taskset list) pins it and its
  // web process.
  void start_program(const std::map<std::string, std::string>& extra_env = {},
                     const std::string& cpus = "") {
    // The window of a program this test ended a moment ago may still be
    // listed while a busy X server catches up: it would be taken for the
    // new one's.
    ASSERT_TRUE(eventually([&] { return !find_window(display, "Peloryx"); }, 30s))
        << "the window of the program before is still there";
    log_path = home.root() + "/program.log";
    auto env = program_env(display);
    for (const auto& [name, value] : extra_env) env[name] = value;
    night_at_the_prayer_place();
    app = start_logged_program(env, log_path, cpus);
    // Before its window the program opens the display, where Mesa's first
    // start moves a thread onto every processor in turn (see VirtualDisplay).
    ASSERT_TRUE(eventually(
        [&] { return (window_id = find_window(display, "Peloryx").value_or("")) != ""; }, 120s))
        << "no window named Peloryx";
  }

  // The prayer place is where it is now midnight, hours from any prayer,
  // with no reminder before one: a test that ran in the minutes before a
  // prayer at the default place got its alert and sound in the middle of
  // its steps. A test may set other values before it starts the program.
  void night_at_the_prayer_place() {
    namespace table = core::settings;
    std::filesystem::create_directories(home.data_dir());
    auto opened = core::open_app_database(home.data_dir() + "/peloryx.db");
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Solar midnight: 15 degrees of longitude an hour east of Greenwich.
    const double hours = utc.tm_hour + utc.tm_min / 60.0;
    double longitude = std::fmod(-hours * 15 + 540, 360) - 180;
    const double zone = std::clamp(std::round(longitude / 15), -12.0, 14.0);
    char text[32];
    const auto keep = [&](const auto& spec, const std::string& value) {
      auto st = opened.db.prepare(
          "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING");
      st.bind(1, spec.key).bind(2, value).run();
    };
    keep(table::kPrayerAutoLocation, "false");
    keep(table::kPrayerLatitude, "0");
    std::snprintf(text, sizeof text, "%.2f", longitude);
    keep(table::kPrayerLongitude, text);
    std::snprintf(text, sizeof text, "%.0f", zone);
    keep(table::kPrayerTimezone, text);
    keep(table::kPrayerReminderMins, "0");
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
