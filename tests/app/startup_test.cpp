/*
 * Checks what prepare_database_for_start does to a database opened by open_app_database. The setup
 * writes a file as a previous run would leave it: three shelf rows, one of them pinned; one to-do
 * finished yesterday and one still open; and optionally the shelf-clearing setting turned off.
 * Each test runs the start step on that file, or on the in-memory fallback, and then counts rows.
 * A last test installs every module into a command table and checks that each listed command is
 * bound and that the sharing and hardware parts of the state exist.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>

#include "app/app.hpp"
#include "core/command_table.hpp"
#include "core/daily.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "monitors/hardware_platform.hpp"
#include "sharing/sharing_state.hpp"
#include "support/build_paths.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace peloryx::app {
namespace {

// Runs a query that must return a row and gives back its first column as an integer. A query with
// no row is reported with its SQL, and column 0 is still read.
int64_t scalar(core::Database& db, const std::string& sql) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.step()) << sql;
  return st.get_int64(0);
}

size_t settings_in_table() {
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/settings.json");
  return Json::parse(in).at("settings").size();
}

// A database file as a previous run left it: shelf rows pinned and not, a
// to-do finished yesterday and one still open.
std::string previous_run(const testing::TempHome& home, bool keep_shelf) {
  const std::string path = home.root() + "/peloryx.db";
  auto opened = core::open_app_database(path);
  EXPECT_FALSE(opened.in_memory);
  core::Database& db = opened.db;
  db.exec(
      "INSERT INTO shelf_items (kind, path, pinned, added_at) VALUES ('ref', '/a', 0, 1), "
      "('ref', '/p', 1, 2), ('ref', '/b', 0, 3)");
  // One hour before today's start falls on the previous day, so the 'kemarin' row was finished
  // before today, while 'terbuka' has a NULL done_at.
  const int64_t yesterday = core::get_today_date().start_of_day - 3600;
  db.prepare(
        "INSERT INTO todos (title, done_at, created_at) VALUES ('kemarin', ?1, 0), "
        "('terbuka', NULL, 0)")
      .bind(1, yesterday)
      .run();
  // With keep_shelf false the clear-on-startup setting is turned off, so the start step has to
  // leave all three shelf rows in place.
  if (!keep_shelf) core::write_setting(db, core::settings::kShelfClearOnStartup.key, "false");
  return path;
}

TEST(StartUp, SeedsTheDefaultsClearsTheUnpinnedShelfAndYesterdaysTodos) {
  testing::TempHome home;
  const std::string path = previous_run(home, true);
  {
    auto opened = core::open_app_database(path);
    prepare_database_for_start(opened.db);
  }
  core::Database db = core::Database::open(path);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM settings WHERE key != 'todoLastClearedDate'"),
            static_cast<int64_t>(settings_in_table()));
  EXPECT_EQ(core::read_setting(db, "todoLastClearedDate"), core::get_today_date().today);
  // Of the three shelf rows, only the pinned '/p' row survives.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM shelf_items"), 1);
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM shelf_items WHERE path = '/p' AND pinned = 1"), 1);
  // The finished to-do is removed and the open one stays.
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM todos"), 1) << "a list with to-dos gets no welcome";
  EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM todos WHERE title = 'terbuka'"), 1);
}

TEST(StartUp, KeepsTheShelfWhenTheUserDoes) {
  testing::TempHome home;
  const std::string path = previous_run(home, false);
  auto opened = core::open_app_database(path);
  prepare_database_for_start(opened.db);
  EXPECT_EQ(scalar(opened.db, "SELECT COUNT(*) FROM shelf_items"), 3);
}

TEST(StartUp, AFallbackDatabaseInMemoryIsSeededAndWelcomed) {
  testing::TempHome home;
  const std::string path = home.root() + "/peloryx.db";
  // 8192 bytes of 'x' are not a database, so opening falls back to memory; the capture swallows
  // what it prints to stderr.
  testing::write_file(path, std::string(8192, 'x'));
  ::testing::internal::CaptureStderr();
  auto opened = core::open_app_database(path);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.in_memory);
  prepare_database_for_start(opened.db);
  EXPECT_EQ(scalar(opened.db, "SELECT COUNT(*) FROM settings WHERE key != 'todoLastClearedDate'"),
            static_cast<int64_t>(settings_in_table()));
  // The fallback database starts with no to-dos, so it receives the two welcome ones.
  EXPECT_EQ(scalar(opened.db, "SELECT COUNT(*) FROM todos"), 2);
}

// Binding a body under a name the contract lacks throws, so installing every
// subsystem proves each body is listed; each listed command must have one.
// The subsystems' parts of the state are made as they install.
TEST(Modules, EveryListedCommandHasABodyAndEveryPartOfTheStateIsMade) {
  auto state = std::make_shared<core::AppState>();
  core::Database db = core::Database::open_in_memory();
  core::prepare_schema(db);
  state->db = std::make_shared<core::SharedDatabase>(std::move(db));
  core::CommandTable table(state, 1, 1);
  core::Services services;
  core::Registry registry{table, services};
  ASSERT_NO_THROW(install_modules(registry, *state));
  for (const auto& spec : core::command_specs()) {
    EXPECT_TRUE(table.is_bound(spec.name)) << spec.name;
  }
  EXPECT_THROW(table.bind("get_todo", [](const core::CommandCall&) -> Json { return nullptr; }),
               std::logic_error);
  EXPECT_TRUE(state->part<sharing::SharingState>());
  EXPECT_TRUE(state->part<monitors::HardwareState>());
  table.shutdown();
}

}  // namespace
}  // namespace peloryx::app
