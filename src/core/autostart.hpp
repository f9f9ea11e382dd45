#pragma once
// Start at login: a desktop entry in the user's autostart folder.
#include <string>

namespace peloryx::core {

std::string autostart_entry_path();  // HOME/.config/autostart/peloryx.desktop

// The entry text for an executable path, quoted and escaped so that the
// desktop-entry parser gives the path back unchanged.
std::string autostart_entry_text(const std::string& exec_path);

// Quotes a path for an Exec= value: the shell-style quoting inside double
// quotes, then the key-file escapes, with '%' doubled for field codes.
std::string quote_exec_path(const std::string& path);

bool is_autostart_enabled();
// Writes or removes the entry; answers `enabled` or throws CommandError.
bool set_autostart(bool enabled);

}  // namespace peloryx::core
