#pragma once
// Saving image bytes from the clipboard or the page as a file in the
// pictures folder, and putting that file on the shelf.
#include <optional>
#include <string>
#include <string_view>

#include "clipboard/shelf_store.hpp"
#include "core/database.hpp"

namespace peloryx::clipboard {

inline constexpr size_t kMaxSavedImageBytes = 26'214'400;

// "png", "jpg", "webp", "gif" or "bmp" from the leading bytes; nothing for
// anything else. The bytes are not decoded.
std::optional<std::string> detect_image_extension(std::string_view bytes);

// File-name prefix from a user-given name: the trimmed name with only
// letters, digits (any script), "-" and "_" kept; "screenshot" when nothing
// is left or no name was given.
std::string image_name_prefix(const std::optional<std::string>& name);

// Writes the bytes to a new, time-stamped file in the pictures folder (mode
// 0600) and answers its shelf row. Takes the database lock itself once the
// file is written: the caller must not hold it. Throws CommandError.
ShelfItem save_image_to_pictures(const core::DbHandle& db, std::string_view bytes,
                                 const std::optional<std::string>& name);

}  // namespace peloryx::clipboard
