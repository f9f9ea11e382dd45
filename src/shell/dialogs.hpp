#pragma once
// Native dialogs the page uses: the open dialog, and alert/confirm boxes in
// place of the web view's built-in ones.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "util/json.hpp"

namespace peloryx::shell {

// Options {multiple, directory, title, filters: [{name, extensions}]}.
// `done` gets the chosen paths (a list), or null when cancelled.
void open_file_dialog(GtkWindow* parent, const Json& options,
                      std::function<void(const Json&)> done);

// Shows alert and confirm boxes natively; answers false for other kinds,
// which the web view then handles itself.
bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace peloryx::shell
