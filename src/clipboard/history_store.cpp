#include "clipboard/history_store.hpp"

#include <ctime>

#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "contract/records.hpp"
#include "core/paths.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

// Deletes the unpinned rows beyond the newest 200 and answers the image
// paths they held. Failures are ignored; when the delete fails no path is
// answered, since the rows still name their files.
std::vector<std::string> delete_surplus_rows(core::Database& db) {
  static constexpr const char* kKeep =
      "(SELECT id FROM clipboard_items WHERE pinned = 0 ORDER BY created_at DESC, id DESC LIMIT "
      "200)";
  std::vector<std::string> paths;
  try {
    auto collect = db.prepare(
        std::string("SELECT text_content FROM clipboard_items WHERE pinned = 0 AND kind = 'image' "
                    "AND id NOT IN ") +
        kKeep);
    while (collect.step()) {
      if (!collect.is_null(0)) paths.push_back(collect.get_text(0));
    }
  } catch (const core::DbError&) {
    paths.clear();
  }
  try {
    db.prepare(std::string("DELETE FROM clipboard_items WHERE pinned = 0 AND id NOT IN ") + kKeep)
        .run();
  } catch (const core::DbError&) {
    return {};
  }
  return paths;
}

void rollback_to(core::Database& db, const char* savepoint) {
  try {
    db.exec(std::string("ROLLBACK TO ") + savepoint + "; RELEASE " + savepoint);
  } catch (const core::DbError&) {
    // The insert already failed and is reported; a failed undo adds nothing to tell.
  }
}

std::optional<ClipboardItem> upsert(core::Database& db, const char* sql, const char* kind,
                                    const std::string& content, const std::string& hash) {
  const auto now = static_cast<int64_t>(std::time(nullptr));
  ClipboardItem item;
  // The insert and its prune commit together (one write instead of two;
  // no reader sees 201 unpinned rows). Files go only after the commit, so a
  // failed commit never leaves rows that name deleted files.
  try {
    db.exec("SAVEPOINT clipboard_insert");
  } catch (const core::DbError&) {
    return std::nullopt;
  }
  std::vector<std::string> surplus;
  try {
    {
      auto stmt = db.prepare(sql);
      stmt.bind(1, content).bind(2, hash).bind(3, now);
      if (!stmt.step()) throw core::DbError(core::kNoRows);
      item = ClipboardItem{stmt.get_int64(0), kind, content, stmt.get_int64(1) == 1, now};
      stmt.run();
    }
    surplus = delete_surplus_rows(db);
    db.exec("RELEASE clipboard_insert");
  } catch (const core::DbError&) {
    rollback_to(db, "clipboard_insert");
    return std::nullopt;
  }
  remove_unused_clipboard_image(db, surplus);
  return item;
}

}  // namespace

Json to_json(const ClipboardItem& item) {
  namespace keys = core::record::clipboard_item;
  Json out = Json::object();
  out[keys::kId] = item.id;
  out[keys::kKind] = item.kind;
  out[keys::kTextContent] = item.text_content;
  out[keys::kPinned] = item.pinned;
  out[keys::kCreatedAt] = item.created_at;
  return out;
}

std::optional<ClipboardItem> insert_clipboard_text(core::Database& db, std::string_view text) {
  const std::string trimmed(util::trim_unicode_whitespace(text));
  if (trimmed.empty() || trimmed.size() > kMaxClipboardTextBytes) return std::nullopt;
  return upsert(db,
                "INSERT INTO clipboard_items (kind, text_content, hash, created_at) "
                "VALUES ('text', ?1, ?2, ?3) "
                "ON CONFLICT(hash) DO UPDATE SET created_at = excluded.created_at "
                "RETURNING id, pinned",
                "text", trimmed, hash_clipboard_text(trimmed));
}

std::optional<ClipboardItem> insert_clipboard_image(core::Database& db, std::string_view path_text,
                                                    std::string_view key) {
  const std::string path(util::trim_unicode_whitespace(path_text));
  const std::string trimmed_key(util::trim_unicode_whitespace(key));
  if (path.empty() || trimmed_key.empty()) return std::nullopt;
  return upsert(db,
                "INSERT INTO clipboard_items (kind, text_content, hash, created_at) "
                "VALUES ('image', ?1, ?2, ?3) "
                "ON CONFLICT(hash) DO UPDATE SET text_content = excluded.text_content, "
                "created_at = excluded.created_at "
                "RETURNING id, pinned",
                "image", path, trimmed_key);
}

void remove_unused_clipboard_image(core::Database& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  int error = 0;
  const auto cache = canonical_path(core::get_clipboard_images_dir(), error);
  if (!cache) return;
  for (const std::string& path : paths) {
    const auto canonical = canonical_path(path, error);
    if (!canonical || !path_is_within(*cache, *canonical) || *canonical == *cache) continue;
    try {
      auto count = db.prepare(
          "SELECT COUNT(*) FROM clipboard_items WHERE kind = 'image' AND text_content = ?1");
      count.bind(1, path);
      // When the count cannot be read, the file stays: a row may still name it.
      if (!count.step() || count.get_int64(0) != 0) continue;
    } catch (const core::DbError&) {
      continue;
    }
    util::remove_file(*canonical);
  }
}

}  // namespace peloryx::clipboard
