/*
 * Builds the JSON answer the page gets from a command result, and routes an invoke message to the
 * command table. Every early exit reports a failure through `respond`, so the page is never left
 * waiting.
 */
#include "shell/bridge_invoke.hpp"

namespace peloryx::shell {

Json bridge_answer(const core::CommandResult& result) {
  Json answer;
  answer["ok"] = result.ok;
  if (result.ok) {
    answer["value"] = result.value;
  } else {
    answer["error"] = result.error;
  }
  return answer;
}

void invoke_from_page(core::CommandTable* commands, const Json& message, core::Responder respond) {
  const auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    respond(core::CommandResult::failure("Nama perintah tidak valid"));
    return;
  }
  const std::string cmd = cmd_it->get<std::string>();
  // A missing or null "args" becomes an empty object, so commands always receive an object.
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  bool taken = false;
  try {
    // A null table counts as not taken and ends in the not-found error.
    taken = commands && commands->handle_invoke(cmd, std::move(args), respond);
  } catch (const std::exception& e) {
    respond(core::CommandResult::failure(e.what()));
    return;
  }
  if (!taken) respond(core::CommandResult::failure(core::command_not_found(cmd)));
}

}  // namespace peloryx::shell
