#include "clipboard/vanished_rows.hpp"

namespace peloryx::clipboard {

void delete_vanished_rows(core::Database& db, const char* delete_by_id_sql,
                          const std::vector<int64_t>& ids) {
  if (ids.empty()) return;
  try {
    auto del = db.prepare(delete_by_id_sql);
    for (int64_t id : ids) {
      try {
        del.reset();
        del.bind(1, id).run();
      } catch (const core::DbError&) {
        // This row stays; the next listing finds its file gone again.
      }
    }
  } catch (const core::DbError&) {
    // The rows stay; the next listing finds their files gone again.
  }
}

}  // namespace peloryx::clipboard
