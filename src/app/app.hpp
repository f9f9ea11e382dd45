#pragma once
// The composition root: the one place that sees every subsystem. It starts
// the process, prepares the database, builds the state and lets each
// subsystem bind its commands and hooks.
#include <memory>
#include <string>

#include "core/command_table.hpp"
#include "core/database.hpp"
#include "core/services.hpp"

namespace peloryx::app {

// The program beneath its window, on every platform: the state, the command
// table with every module bound, and the hooks the modules filled.
struct Program {
  std::shared_ptr<core::AppState> state;
  std::unique_ptr<core::CommandTable> commands;
  core::Services services;
};

// Writes `message` on standard error and stops with core::kFatalExitStatus.
[[noreturn]] void fatal_stop(const std::string& message);

// Opens the database at `db_path` (in memory when the file cannot be used; a
// fatal stop when not even that opens), runs the start-up steps on it,
// builds the state and lets every subsystem bind (install_modules).
void build_program(Program& program, const std::string& db_path);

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
