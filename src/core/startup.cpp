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
  }
  if (setting_is_on(db, settings::kShelfClearOnStartup)) {
    try {
      clear_unpinned_shelf_items(db);
    } catch (const DbError&) {
    }
  }
  try {
    const TodayDate today = get_today_date();
    run_daily_todo_clear(db, today.today, today.start_of_day);
  } catch (const DbError&) {
  }
}

}  // namespace peloryx::core
