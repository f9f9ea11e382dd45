#include "clipboard/shelf_store.hpp"

#include <cerrno>
#include <ctime>

#include "clipboard/file_paths.hpp"
#include "clipboard/vanished_rows.hpp"
#include "contract/event_names.hpp"
#include "contract/records.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kInvalidPath = "Path tidak valid atau mengandung karakter dilarang";
constexpr const char* kEmptyPath = "Path tidak boleh kosong";
constexpr const char* kNotFound = "Berkas tidak ditemukan: ";

}  // namespace

Json to_json(const ShelfItem& item) {
  namespace keys = core::record::shelf_item;
  Json out = Json::object();
  out[keys::kId] = item.id;
  out[keys::kKind] = item.kind;
  out[keys::kPath] = item.path;
  out[keys::kDisplayName] = item.display_name;
  out[keys::kSize] = item.size;
  out[keys::kPinned] = item.pinned;
  out[keys::kAddedAt] = item.added_at;
  return out;
}

Json to_json(const std::vector<ShelfItem>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

std::vector<ShelfItem> list_shelf_items(core::Database& db) {
  std::vector<ShelfItem> items;
  std::vector<int64_t> vanished;
  try {
    auto stmt = db.prepare(
        "SELECT id, kind, path, display_name, size, pinned, added_at FROM shelf_items "
        "ORDER BY pinned DESC, added_at DESC, id DESC");
    while (stmt.step()) {
      // A row with a NULL where a value belongs is neither shown nor deleted.
      if (stmt.is_null(0) || stmt.is_null(1) || stmt.is_null(2) || stmt.is_null(3) ||
          stmt.is_null(4) || stmt.is_null(5) || stmt.is_null(6)) {
        continue;
      }
      ShelfItem item{stmt.get_int64(0), stmt.get_text(1),       stmt.get_text(2), stmt.get_text(3),
                     stmt.get_int64(4), stmt.get_int64(5) == 1, stmt.get_int64(6)};
      const int error = stat_error(item.path);
      if (error != 0 && error_means_gone(error)) {
        vanished.push_back(item.id);
        continue;
      }
      items.push_back(std::move(item));
    }
  } catch (const core::DbError&) {
    // A read that fails halfway answers what was read so far.
  }
  delete_vanished_rows(db, "DELETE FROM shelf_items WHERE id = ?1", vanished);
  return items;
}

std::string shelf_display_name(std::string_view path) {
  // Last component, skipping trailing separators and "." components.
  size_t end = path.size();
  while (end > 0) {
    while (end > 0 && util::is_path_separator(path[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !util::is_path_separator(path[start - 1])) --start;
    const std::string_view name = path.substr(start, end - start);
    if (name == "." && start > 0) {
      end = start;
      continue;
    }
    if (name.empty() || name == "." || name == "..") break;
    return util::lossy_utf8(name);
  }
  return util::lossy_utf8(path);
}

ShelfItem insert_shelf_item(core::Database& db, std::string_view path_text) {
  const std::string path(util::trim_unicode_whitespace(path_text));
  if (path.empty()) throw CommandError(kEmptyPath);

  if (path.find('\0') != std::string::npos)
    throw CommandError(std::string(kNotFound) + system_error_text(EINVAL));
  util::FileStatus st;
  if (const int error = util::stat_path(path, st); error != 0)
    throw CommandError(std::string(kNotFound) + system_error_text(error));

  const bool is_dir = st.is_dir;
  ShelfItem item;
  item.kind = is_dir ? "dir" : "ref";
  item.path = path;
  item.display_name = shelf_display_name(path);
  item.size = is_dir ? 0 : st.size;
  item.added_at = static_cast<int64_t>(std::time(nullptr));

  auto stmt = db.prepare(
      "INSERT INTO shelf_items (kind, path, display_name, size, added_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(path) DO UPDATE SET "
      "kind = excluded.kind, display_name = excluded.display_name, "
      "size = excluded.size, added_at = excluded.added_at "
      "RETURNING id, pinned");
  stmt.bind(1, item.kind)
      .bind(2, item.path)
      .bind(3, item.display_name)
      .bind(4, item.size)
      .bind(5, item.added_at);
  if (!stmt.step()) throw core::DbError(core::kNoRows);
  item.id = stmt.get_int64(0);
  item.pinned = stmt.get_int64(1) == 1;
  // Finish the statement so the write is complete before we answer.
  stmt.run();
  return item;
}

std::string validate_shelf_path(std::string_view path_text) {
  const std::string_view path = util::trim_unicode_whitespace(path_text);
  if (path.empty() || path.front() == '-' ||
      path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    throw CommandError(kInvalidPath);
  }
  return std::string(path);
}

ShelfItem add_path_to_shelf(core::Database& db, std::string_view path_text) {
  const std::string path = validate_shelf_path(path_text);
  int error = 0;
  const auto canonical = canonical_path(path, error);
  if (!canonical) throw CommandError(std::string(kNotFound) + system_error_text(error));
  return insert_shelf_item(db, util::lossy_utf8(*canonical));
}

void emit_shelf_new(const ShelfItem& item) {
  core::emit_event(core::event::kPeloraShelfNew, to_json(item));
}

void clear_unpinned_shelf_items(core::Database& db) {
  db.prepare("DELETE FROM shelf_items WHERE pinned = 0").run();
}

}  // namespace peloryx::clipboard
