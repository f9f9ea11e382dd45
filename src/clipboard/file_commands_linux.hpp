#pragma once
// The shelf file commands' Linux steps (the drag through GTK, the file
// manager over D-Bus, the default application through GIO), open for tests.
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace peloryx::clipboard {

// Asks org.freedesktop.FileManager1 to show the entry; false when no file
// manager answered in time.
bool reveal_in_file_manager(const std::string& path);

// Reveals the entry, or opens its folder when no file manager answers.
// Throws CommandError with the opener's text.
void show_in_folder(const std::string& path);

// GUI thread: starts a copy drag of one file URI from `widget`, with the
// image bytes (scaled down) or the built-in pictogram as its icon. Answers an
// error text, or empty once the drag runs.
std::string start_file_drag(GtkWidget* widget, const std::string& uri,
                            const std::optional<std::string>& preview);

// Opens the entry with the desktop's default application.
void open_with_default(const std::string& path);

}  // namespace peloryx::clipboard
