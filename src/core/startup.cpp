// The start-up steps on a freshly opened database, shared by every
// platform's entry.
#include "core/app.hpp"
#include "core/daily.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"

namespace peloryx::core {

void prepare_database_for_start(Database& db) {
  try {
    seed_defaults(db);
  } catch (const DbError&) {
    // Start-up goes on without the defaults; each reader has its own.
  }
  if (setting_is_on(db, settings::kShelfClearOnStartup)) {
    try {
      clear_unpinned_shelf_items(db);
    } catch (const DbError&) {
      // Start-up goes on with the shelf as it was.
    }
  }
  try {
    const TodayDate today = get_today_date();
    run_daily_todo_clear(db, today.today, today.start_of_day);
  } catch (const DbError&) {
    // Start-up goes on; the scheduler clears the to-dos at its next cycle.
  }
}

}  // namespace peloryx::core
