#pragma once
// Command bodies of the shelf and the clipboard history.
#include "core/command_table.hpp"
#include "core/services.hpp"

namespace peloryx::clipboard {

// Flips `pinned` of one row of `table` with one UPDATE ... RETURNING and
// answers the new state. Fails with "<label> #<id> tidak ditemukan: " and
// the database text ("Query returned no rows" for a missing id). A
// statement that cannot be prepared throws its DbError unwrapped.
bool toggle_row_pin(core::Database& db, const char* table, const char* label, int64_t id);

void bind_shelf_commands(core::CommandTable& table);
void bind_history_commands(core::CommandTable& table);
void bind_copy_commands(core::CommandTable& table);
void bind_paste_commands(core::CommandTable& table);
// The drag out of the window finds the window through `services`.
void bind_file_commands(core::CommandTable& table, const core::Services& services);

}  // namespace peloryx::clipboard
