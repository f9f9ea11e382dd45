/*
 * Arms restart-on-fatal-error before anything else runs, then runs the program.
 */
#include "app/app.hpp"
#include "core/restart.hpp"

int main(int, char** argv) {
  peloryx::core::restart_on_fatal_errors(argv);
  peloryx::app::run_app();
}
