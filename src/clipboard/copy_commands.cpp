// The three copy commands: the shelf access guard, then the platform's write.
#include "clipboard/copy.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"

namespace peloryx::clipboard {
namespace {

void throw_if_failed(const std::string& error) {
  // An empty text means success; any other text is raised as the command's error.
  if (!error.empty()) throw CommandError(error);
}

}  // namespace

void bind_copy_commands(core::CommandTable& table) {
  table.bind("copy_to_clipboard", [](const core::CommandCall& call) -> Json {
    std::string text;
    // kText wins when both arguments are given. With neither, an empty string is written to the
    // clipboard.
    if (auto t = call.args.get(core::arg::copy_to_clipboard::kText)) {
      text = std::move(*t);
    } else if (auto c = call.args.get(core::arg::copy_to_clipboard::kContent)) {
      text = std::move(*c);
    }
    throw_if_failed(write_text_to_system_clipboard(text));
    return nullptr;
  });
  table.bind("copy_image_to_clipboard", [](const core::CommandCall& call) -> Json {
    throw_if_failed(copy_checked_image_to_clipboard(check_shelf_access(
        call.app().db, call.args.get(core::arg::copy_image_to_clipboard::kPath), true)));
    return nullptr;
  });
  table.bind("copy_file_to_clipboard", [](const core::CommandCall& call) -> Json {
    throw_if_failed(copy_checked_file_to_clipboard(check_shelf_access(
        call.app().db, call.args.get(core::arg::copy_file_to_clipboard::kPath), false)));
    return nullptr;
  });
}

}  // namespace peloryx::clipboard
