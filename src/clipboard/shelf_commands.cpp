// get_shelf_items, add_shelf_item, remove_shelf_item, clear_shelf,
// toggle_shelf_pin. Each holds the database lock for its whole body.
#include "clipboard/commands.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"

namespace peloryx::clipboard {
bool toggle_row_pin(core::Database& db, const char* table, const char* label, int64_t id) {
  auto stmt = db.prepare(
      std::string("UPDATE ") + table +
      " SET pinned = CASE WHEN pinned = 1 THEN 0 ELSE 1 END WHERE id = ?1 RETURNING pinned");
  const std::string prefix = std::string(label) + " #" + std::to_string(id) + " tidak ditemukan: ";
  try {
    stmt.bind(1, id);
    if (!stmt.step()) throw CommandError(prefix + core::kNoRows);
    const bool pinned = stmt.get_int64(0) == 1;
    stmt.run();
    return pinned;
  } catch (const core::DbError& e) {
    throw CommandError(prefix + e.what());
  }
}

void bind_shelf_commands(core::CommandTable& table) {
  table.bind("get_shelf_items", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    return to_json(list_shelf_items(*db));
  });

  table.bind("add_shelf_item", [](const core::CommandCall& call) -> Json {
    const std::string path = call.args.get(core::arg::add_shelf_item::kPath);
    auto db = call.app().db->lock();
    return to_json(add_path_to_shelf(*db, path));
  });

  table.bind("remove_shelf_item", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    db->prepare("DELETE FROM shelf_items WHERE id = ?1")
        .bind(1, call.args.get(core::arg::remove_shelf_item::kId))
        .run();
    return nullptr;
  });

  table.bind("clear_shelf", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    clear_unpinned_shelf_items(*db);
    return nullptr;
  });

  table.bind("toggle_shelf_pin", [](const core::CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    return toggle_row_pin(*db, "shelf_items", "Item Shelf",
                          call.args.get(core::arg::toggle_shelf_pin::kId));
  });
}

}  // namespace peloryx::clipboard
