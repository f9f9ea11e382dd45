/*
 * Declares one handler per to-do command. Each takes the call with its arguments and app state and
 * answers JSON, and the list and add commands answer the same to-do record shape.
 */
#pragma once
// The to-do list commands over the todos table.
#include "core/command_table.hpp"

namespace peloryx::reminders {

Json get_todos_command(const core::CommandCall& call);
Json add_todo_command(const core::CommandCall& call);
Json toggle_todo_command(const core::CommandCall& call);
Json update_todo_date_command(const core::CommandCall& call);
Json add_todo_focus_time_command(const core::CommandCall& call);
Json delete_todo_command(const core::CommandCall& call);
Json clear_done_todos_command(const core::CommandCall& call);

}  // namespace peloryx::reminders
