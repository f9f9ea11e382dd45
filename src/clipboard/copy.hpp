#pragma once
// Putting text, images and files on the system clipboard. Each write first
// records what it writes, so the watcher does not store it again. The
// commands are the same everywhere; the writes are the platform's (GTK,
// wl-copy and the clipboard library on Linux, Win32 on Windows).
#include <chrono>
#include <string>
#include <string_view>

#include "clipboard/shelf_access.hpp"
#include "core/command_table.hpp"

namespace peloryx::clipboard {

// Records the text's key, then writes it through wl-copy (when the notifier
// is live), GTK on the GUI thread, or the clipboard library when the GUI
// thread does not answer. Answers the library's error text, or empty on
// success. Blocks: never call it on the GUI thread.
std::string write_text_to_system_clipboard(const std::string& text);

// The image or the file (a one-entry file list) that the shelf access guard
// has allowed, onto the clipboard. Answer an error text, or empty on
// success; a file that cannot be read throws CommandError.
std::string copy_checked_image_to_clipboard(const CheckedPath& checked);
std::string copy_checked_file_to_clipboard(const CheckedPath& checked);

// As above without the GTK step: text from the phone goes through wl-copy
// or the clipboard library, which need no GUI thread.
std::string write_phone_text_to_clipboard(const std::string& text);

// "file://" + the path's UTF-8 bytes with everything outside
// A-Z a-z 0-9 - . / : _ ~ percent-encoded (backslashes become slashes).
std::string file_uri_from_path(std::string_view path);

// How long a copy waits for the GUI thread before giving up on it.
inline constexpr std::chrono::seconds kGuiReplyLimit{15};
// A text copy has the clipboard library behind GTK, so it gives up on a busy
// GUI thread as soon as a read does.
inline constexpr std::chrono::milliseconds kGuiTextCopyLimit{2000};

// copy_to_clipboard, copy_image_to_clipboard and copy_file_to_clipboard.
void bind_copy_commands(core::CommandTable& table);

}  // namespace peloryx::clipboard
