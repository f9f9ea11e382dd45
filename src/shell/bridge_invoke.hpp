#pragma once
// The page's command messages, as both shells take them: the answer's JSON
// shape and the way from the message to the command table.
#include "core/command_table.hpp"

namespace peloryx::shell {

// {"ok": true, "value": v} or {"ok": false, "error": text}.
Json bridge_answer(const core::CommandResult& result);

// Runs the page's message {kind: "invoke", cmd, args} through `commands`.
// `respond` is called once, from any thread: with the command's result, or
// with an error when the message names no command, the table does not know
// the name (core::command_not_found) or the table throws.
void invoke_from_page(core::CommandTable* commands, const Json& message, core::Responder respond);

}  // namespace peloryx::shell
