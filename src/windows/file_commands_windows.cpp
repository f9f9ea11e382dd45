/*
 * Binds the shelf file commands. Every command first checks its path with check_shelf_access, then
 * acts on the checked path. start_drag_file also needs the main window: it runs the modal drag on
 * the GUI thread, waits for its answer, and turns a non-empty answer into a CommandError.
 */
#include "windows/file_commands_windows.hpp"

#include <future>
#include <optional>
#include <string>

#include "clipboard/file_commands.hpp"
#include "clipboard/shelf_access.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "util/gui_thread.hpp"
#include "windows/drag_windows.hpp"

namespace peloryx::windows {
namespace {

constexpr const char* kNoWindow = "Jendela utama tidak tersedia";

// False both for an empty finder and for a finder that currently finds no window.
bool has_window(const MainWindowFinder& window) {
  return window && window() != nullptr;
}

Json start_drag_file(const MainWindowFinder& window, const core::CommandCall& call) {
  // The path check comes before the window check, so a refused path fails the same way with or
  // without a window.
  const auto checked = clipboard::check_shelf_access(
      call.app().db, call.args.get(core::arg::start_drag_file::kPath), false);
  // Without the window there is no GUI thread to run the drag on.
  if (!has_window(window)) throw CommandError(kNoWindow);
  const std::optional<std::string> preview = drag_preview_windows(checked);
  std::string answer;
  try {
    // The drag loop is modal: the answer comes when the drag has ended.
    answer = util::run_on_gui([&]() -> std::string {
      // The window is checked again on the GUI thread, since it may have closed while the call was
      // queued.
      if (!has_window(window)) return kNoWindow;
      return run_file_drag(checked.path, preview);
    });
  } catch (const std::future_error&) {
    throw CommandError("channel closed");
  }
  if (!answer.empty()) throw CommandError(answer);
  return nullptr;
}

}  // namespace

void bind_file_commands_windows(core::CommandTable& table, MainWindowFinder window,
                                Opener& opener) {
  clipboard::bind_thumbnail_command(table);
  // The finder is moved into the command, but the opener is captured by reference, so it must
  // outlive the table.
  table.bind("start_drag_file", [window = std::move(window)](const core::CommandCall& call) {
    return start_drag_file(window, call);
  });
  table.bind("show_in_folder", [&opener](const core::CommandCall& call) -> Json {
    const auto checked = clipboard::check_shelf_access(
        call.app().db, call.args.get(core::arg::show_in_folder::kPath), false);
    show_in_folder_windows(opener, checked.path);
    return nullptr;
  });
  table.bind("open_file_or_dir", [&opener](const core::CommandCall& call) -> Json {
    const auto checked = clipboard::check_shelf_access(
        call.app().db, call.args.get(core::arg::open_file_or_dir::kPath), false);
    open_path_windows(opener, checked.path);
    return nullptr;
  });
}

}  // namespace peloryx::windows
