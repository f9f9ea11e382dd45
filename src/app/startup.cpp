// The start-up steps on a freshly opened database, shared by every
// platform's entry.
#include "app/app.hpp"
#include "clipboard/shelf_store.hpp"
#include "core/daily.hpp"
#include "core/settings.hpp"
#include "reminders/todo_daily.hpp"

namespace peloryx::app {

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
