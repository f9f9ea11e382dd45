#pragma once
// How text from the phone reaches the system clipboard. The clipboard side
// installs the writer; until then the text only goes into the history.
#include <functional>
#include <string>

namespace peloryx::sharing {

// Puts the text on the system clipboard; answers an error text, empty on
// success. Called on a request's thread.
using ClipboardTextWriter = std::function<std::string(const std::string&)>;

// Replaces the writer (an empty one removes it). Thread-safe.
void set_clipboard_text_writer(ClipboardTextWriter writer);

// Runs the installed writer; answers its error, or an error text when none
// is installed.
std::string write_clipboard_text(const std::string& text);

}  // namespace peloryx::sharing
