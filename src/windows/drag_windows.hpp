#pragma once
// Dragging a shelf entry out of the window on Windows: OLE's modal drag
// loop with the one file offered as a file list (CF_HDROP), the copy effect
// only, and the preview or the built-in pictogram as the drag image.
#include <optional>
#include <string>

#include "clipboard/shelf_access.hpp"
#include "windows/image_codec_windows.hpp"

struct IDataObject;
struct IDropSource;

namespace peloryx::windows {

// The drag image for a path the guard allowed: the file's bytes for a png,
// jpg, jpeg, gif, bmp or ico regular file of at most 4 MiB (not webp, which
// the system's drag image cannot show), else nothing: the built-in icon.
std::optional<std::string> drag_preview_windows(const clipboard::CheckedPath& checked);

// The built-in drag icon: a sheet with a folded corner, 32 × 32 RGBA.
RgbaPixels builtin_drag_icon();

// What the drag offers: CF_HDROP, a wide DROPFILES with the one path. It
// also keeps what the system's drag-image helper stores on it. Reference
// count 1; the caller releases it.
IDataObject* make_file_data_object(const std::wstring& path);

// The drag's source: Escape cancels, releasing the mouse buttons drops.
// Reference count 1; the caller releases it.
IDropSource* make_file_drop_source();

// On the GUI thread, with OLE initialised there (the main window does so):
// drags `path` out with the preview's picture (a preview that cannot be
// decoded leaves the system's default drag image) and returns when the drag
// has ended, dropped or cancelled. Answers "Gagal memulai drag berkas: " and
// the system's description when the drag cannot run, else empty.
std::string run_file_drag(const std::string& path, const std::optional<std::string>& preview);

}  // namespace peloryx::windows
