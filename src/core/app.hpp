#pragma once
#include "core/database.hpp"

namespace peloryx::core {

// Seeding and the start-up clean-ups on a freshly opened database: the
// defaults and welcome to-dos, the unpinned shelf rows (unless the user
// keeps them) and the daily to-do clear. Failures are ignored.
void prepare_database_for_start(Database& db);

// The exit status of every fatal stop.
inline constexpr int kFatalExitStatus = 101;

// The program: single-instance guard, database, state, modules, GUI loop.
// Never returns.
[[noreturn]] void run_app();

}  // namespace peloryx::core
