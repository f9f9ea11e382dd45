#pragma once
// The to-do list's daily shape: the welcome to-dos of an empty list and the
// once-a-day removal of finished to-dos.
#include <cstdint>
#include <string>

#include "core/database.hpp"

namespace peloryx::reminders {

// Adds the two welcome to-dos when the to-do table is empty; failures are
// ignored.
void add_welcome_todos(core::Database& db);

// Removes to-dos finished before `start_of_day`, once per local date.
// Answers the number removed; throws DbError.
int64_t run_daily_todo_clear(core::Database& db, const std::string& today, int64_t start_of_day);

}  // namespace peloryx::reminders
