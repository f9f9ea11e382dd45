#pragma once
// The shelf file commands' parts that are the same on every system: the
// extension and MIME rules, the thumbnail and the drag preview's file. The
// drag itself, revealing and opening are each system's own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clipboard/shelf_access.hpp"
#include "core/command_table.hpp"

namespace peloryx::clipboard {

inline constexpr uint64_t kMaxThumbnailBytes = 8'388'608;
inline constexpr uint64_t kMaxDragPreviewBytes = 4'194'304;

// The raster-image extensions, lower case.
inline constexpr std::string_view kRasterExtensions[] = {"png", "jpg", "jpeg", "gif",
                                                         "bmp", "ico", "webp"};

// Lower-cased text after the last "." of the final component; empty when
// there is none, the only "." leads the name, or it is not valid UTF-8.
// Windows splits components at "\" as well.
std::string path_extension(std::string_view path);

bool is_raster_extension(std::string_view ext);

// The get_file_thumbnail answer for a path the guard allowed as a regular
// file: "data:<mime>;base64,<bytes>". Throws CommandError.
std::string file_thumbnail(const CheckedPath& checked);

// The drag preview: the file's bytes when it is a regular file of at most
// 4 MiB whose extension is one of `extensions`; nothing (the built-in icon)
// otherwise, also when it cannot be read.
std::optional<std::string> drag_preview_file(const CheckedPath& checked,
                                             std::span<const std::string_view> extensions);

// get_file_thumbnail, the same on every system.
void bind_thumbnail_command(core::CommandTable& table);

}  // namespace peloryx::clipboard
