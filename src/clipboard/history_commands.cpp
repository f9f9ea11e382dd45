// get_clipboard_items, delete_clipboard_item, clear_clipboard_history,
// toggle_clipboard_pin. Each holds the database lock for its whole body,
// file checks and deletions included.
#include "clipboard/commands.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/history_store.hpp"
#include "clipboard/vanished_rows.hpp"
#include "contract/command_args.hpp"

namespace peloryx::clipboard {
namespace {

Json get_clipboard_items(core::Database& db) {
  std::vector<ClipboardItem> items;
  std::vector<int64_t> vanished;
  try {
    auto stmt = db.prepare(
        "SELECT id, kind, COALESCE(text_content, ''), pinned, created_at FROM clipboard_items "
        "ORDER BY pinned DESC, created_at DESC, id DESC LIMIT 50");
    while (stmt.step()) {
      if (stmt.is_null(0) || stmt.is_null(1) || stmt.is_null(3) || stmt.is_null(4)) continue;
      ClipboardItem item{stmt.get_int64(0), stmt.get_text(1), stmt.get_text(2),
                         stmt.get_int64(3) == 1, stmt.get_int64(4)};
      if (item.kind == "image") {
        // Only a file that is really gone drops its row; an unreadable or
        // unmounted cache keeps it.
        const int error = stat_error(item.text_content);
        if (error != 0 && error_means_gone(error)) {
          vanished.push_back(item.id);
          continue;
        }
      }
      items.push_back(std::move(item));
    }
  } catch (const core::DbError&) {
    // A read that fails answers the rows read so far (none when unprepared).
  }
  delete_vanished_rows(db, "DELETE FROM clipboard_items WHERE id = ?1", vanished);
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

void delete_clipboard_item(core::Database& db, int64_t id) {
  std::optional<std::string> path;
  try {
    auto stmt =
        db.prepare("SELECT text_content FROM clipboard_items WHERE id = ?1 AND kind = 'image'");
    stmt.bind(1, id);
    if (stmt.step() && !stmt.is_null(0)) path = stmt.get_text(0);
  } catch (const core::DbError&) {
    path.reset();
  }
  db.prepare("DELETE FROM clipboard_items WHERE id = ?1").bind(1, id).run();
  if (path) remove_unused_clipboard_image(db, {*path});
}

void clear_clipboard_history(core::Database& db) {
  std::vector<std::string> paths;
  try {
    auto stmt =
        db.prepare("SELECT text_content FROM clipboard_items WHERE pinned = 0 AND kind = 'image'");
    while (stmt.step()) {
      if (!stmt.is_null(0)) paths.push_back(stmt.get_text(0));
    }
  } catch (const core::DbError&) {
    // Paths read before the failure are still worth checking: the count
    // keeps every file a remaining row names.
  }
  db.prepare("DELETE FROM clipboard_items WHERE pinned = 0").run();
  remove_unused_clipboard_image(db, paths);
}

}  // namespace

void bind_history_commands(core::CommandTable& table) {
  table.bind("get_clipboard_items", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    return get_clipboard_items(*db);
  });

  table.bind("delete_clipboard_item", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    delete_clipboard_item(*db, call.args.get(core::arg::delete_clipboard_item::kId));
    return nullptr;
  });

  table.bind("clear_clipboard_history", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    clear_clipboard_history(*db);
    return nullptr;
  });

  table.bind("toggle_clipboard_pin", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    return toggle_row_pin(*db, "clipboard_items", "Item Clipboard",
                          call.args.get(core::arg::toggle_clipboard_pin::kId));
  });
}

}  // namespace peloryx::clipboard
