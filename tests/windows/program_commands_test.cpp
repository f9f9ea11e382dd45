// peloryx.exe binds a body for every command of the contract: the core's,
// the subsystems' on their Windows adapters, and the window's own. A name
// left unbound would answer the page "belum tersedia" only on Windows.
#include <gtest/gtest.h>

#include "app/windows/window_program.hpp"
#include "core/command_table.hpp"
#include "support/win_env.hpp"

namespace peloryx::windows {
namespace {

TEST(WindowProgramCommands, EveryListedCommandHasABody) {
  // The program opens its database in the data folder: a private one.
  test::TempDir temp;
  test::ScopedEnv local("LOCALAPPDATA", (temp.path() + "\\Local").c_str());
  test::ScopedEnv roaming("APPDATA", (temp.path() + "\\Roaming").c_str());
  test::ScopedEnv profile("USERPROFILE", temp.path().c_str());

  const auto program = build_window_program();
  for (const auto& spec : core::command_specs()) {
    EXPECT_TRUE(program->commands->is_bound(spec.name)) << spec.name;
  }
}

}  // namespace
}  // namespace peloryx::windows
