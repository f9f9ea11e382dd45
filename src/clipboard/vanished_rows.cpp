#include "clipboard/vanished_rows.hpp"

namespace peloryx::clipboard {

void delete_vanished_rows(core::Database& db, const char* delete_by_id_sql, const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  try {
    auto del = db.prepare(delete_by_id_sql);
    for (int64_t id : ids) {
      try {
        del.reset();
        del.bind(1, id).run();
      } catch (const core::DbError&) {
      }
    }
  } catch (const core::DbError&) {
  }
}

}  // namespace peloryx::clipboard
