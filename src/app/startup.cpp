// The start-up steps shared by every platform's entry: the database, the
// state and the modules.
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "clipboard/shelf_store.hpp"
#include "core/daily.hpp"
#include "core/restart.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "reminders/todo_daily.hpp"

namespace peloryx::app {

void fatal_stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(core::kFatalExitStatus);
}

void build_program(Program& program, const std::string& db_path) {
  core::OpenedDatabase opened{core::Database::open_in_memory(), true};
  try {
    opened = core::open_app_database(db_path);
  } catch (const core::DbError& e) {
    fatal_stop(std::string("Critical: SQLite fallback failed: ") + e.what());
  }
  prepare_database_for_start(opened.db);

  program.state = std::make_shared<core::AppState>();
  program.state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  program.state->db_in_memory = opened.in_memory;
  program.commands = std::make_unique<core::CommandTable>(program.state);
  core::Registry registry{*program.commands, program.services};
  install_modules(registry, *program.state);
}

void prepare_database_for_start(core::Database& db) {
  try {
    core::seed_defaults(db);
    reminders::add_welcome_todos(db);
  } catch (const core::DbError&) {
    // Start-up goes on without the defaults; each reader has its own.
  }
  if (core::setting_is_on(db, core::settings::kShelfClearOnStartup)) {
    try {
      clipboard::clear_unpinned_shelf_items(db);
    } catch (const core::DbError&) {
      // Start-up goes on with the shelf as it was.
    }
  }
  try {
    const core::TodayDate today = core::get_today_date();
    reminders::run_daily_todo_clear(db, today.today, today.start_of_day);
  } catch (const core::DbError&) {
    // Start-up goes on; the scheduler clears the to-dos at its next cycle.
  }
}

}  // namespace peloryx::app
