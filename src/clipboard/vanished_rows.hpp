#pragma once
#include <cstdint>
#include <vector>

#include "core/database.hpp"

namespace peloryx::clipboard {

// Deletes rows whose files are really gone, one id at a time with
// `delete_by_id_sql` (its ?1 is the id). Failures are ignored: the next
// listing finds the same rows and tries again.
void delete_vanished_rows(core::Database& db, const char* delete_by_id_sql,
                          const std::vector<int64_t>& ids);

}  // namespace peloryx::clipboard
