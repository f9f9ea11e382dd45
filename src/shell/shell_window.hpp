#pragma once
// The GTK window of the shell as the window commands see it.
#include "shell/shell.hpp"
#include "shell/window_commands.hpp"

namespace peloryx::shell {

class ShellWindow final : public CommandWindow {
 public:
  explicit ShellWindow(Shell& shell) : m_shell(shell) {}
  void apply_placement(const Placement& placement) override { m_shell.apply_placement(placement); }
  void hide() override { m_shell.hide(); }

 private:
  Shell& m_shell;
};

// GDK's monitors (or the source a test rig put in their place).
inline std::vector<MonitorGeometry> shell_monitors(std::optional<size_t>* primary) {
  return Shell::list_monitors(primary);
}

}  // namespace peloryx::shell
