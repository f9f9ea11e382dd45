#pragma once
// The clipboard history: deduplicated text and image rows with pins, capped
// at the 200 newest unpinned rows, and the cache of PNG files image rows
// point to. Callers hold the database lock for the whole call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "util/json.hpp"

namespace peloryx::clipboard {

struct ClipboardItem {
  int64_t id = 0;
  std::string kind;  // "text" or "image"
  std::string text_content;
  bool pinned = false;
  int64_t created_at = 0;
};

Json to_json(const ClipboardItem& item);

inline constexpr size_t kMaxClipboardTextBytes = 50'000;
inline constexpr int kUnpinnedHistoryCap = 200;

// Stores the trimmed text (or refreshes the row with the same text) and
// prunes. Nothing for blank text, text over 50,000 bytes or a failed write.
std::optional<ClipboardItem> insert_clipboard_text(core::Database& db, std::string_view text);

// Stores an image row for a cached file under its content key (a row with
// the same key takes the new path and time) and prunes.
std::optional<ClipboardItem> insert_clipboard_image(core::Database& db, std::string_view path_text,
                                                    std::string_view key);

// Deletes each cached file that lies inside the image cache and that no
// image row names any more. Files outside the cache are never touched.
void remove_unused_clipboard_image(core::Database& db, const std::vector<std::string>& paths);

}  // namespace peloryx::clipboard
