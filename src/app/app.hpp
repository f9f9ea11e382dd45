#pragma once
// The composition root: the one place that sees every subsystem. It starts
// the process, prepares the database, builds the state and lets each
// subsystem bind its commands and hooks.
#include "core/database.hpp"
#include "core/services.hpp"

namespace peloryx::app {

// Seeding and the start-up clean-ups on a freshly opened database: the
// defaults and welcome to-dos, the unpinned shelf rows (unless the user
// keeps them) and the daily to-do clear. Failures are ignored.
void prepare_database_for_start(core::Database& db);

// Lets every subsystem bind its commands and hooks, then makes the
// subsystems' parts of the state (Services::state_parts).
void install_modules(core::Registry& registry, core::AppState& state);

// The program: single-instance guard, database, state, modules, GUI loop.
// Never returns.
[[noreturn]] void run_app();

}  // namespace peloryx::app
