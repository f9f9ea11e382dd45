#pragma once
// The shelf: references to files and folders kept at hand, one row of
// `shelf_items` each. Every writer of the table goes through
// insert_shelf_item. Callers hold the database lock for the whole call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/database.hpp"
#include "util/json.hpp"

namespace peloryx::clipboard {

struct ShelfItem {
  int64_t id = 0;
  std::string kind;  // "dir" or "ref"
  std::string path;
  std::string display_name;
  int64_t size = 0;
  bool pinned = false;
  int64_t added_at = 0;
};

Json to_json(const ShelfItem& item);
Json to_json(const std::vector<ShelfItem>& items);

// Every row in display order (pinned first, newest, highest id). Rows whose
// path is gone are deleted and left out; rows that cannot be examined for
// another reason (permissions, I/O, an unmounted drive) stay. Never throws.
std::vector<ShelfItem> list_shelf_items(core::Database& db);

// Adds the trimmed path or refreshes its row (same id and pin). The path is
// stored as given; it is not canonicalised here. Throws CommandError for a
// blank or missing path, DbError for a failed statement.
ShelfItem insert_shelf_item(core::Database& db, std::string_view path);

// Trimmed path text, or CommandError for an empty text, a leading "-" or a
// NUL, CR or LF anywhere. Touches no file.
std::string validate_shelf_path(std::string_view path);

// Validates, canonicalises (links resolved) and inserts a path that came
// from outside.
ShelfItem add_path_to_shelf(core::Database& db, std::string_view path);

// Announces one new item to the page ("pelora-shelf-new").
void emit_shelf_new(const ShelfItem& item);

// Removes every row that is not pinned (clear_shelf, and the start-up clear
// when the user does not keep the shelf); throws DbError.
void clear_unpinned_shelf_items(core::Database& db);

// Name shown for a path: its last ordinary component, or the path itself
// when it has none ("/", a path ending in "..").
std::string shelf_display_name(std::string_view path);

}  // namespace peloryx::clipboard
