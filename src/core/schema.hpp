#pragma once
#include <string>

#include "core/database.hpp"

namespace peloryx::core {

// The schema text that every start runs, statement by statement.
extern const char* const kSchemaBatch;

// Runs the batch; throws DbError with the first failing statement's error.
void run_schema_batch(Database& db);

// The three migrations; every error is dropped.
void run_migrations(Database& db);

// Batch and migrations, with the one repair of legacy data that the batch
// cannot get past: duplicate shelf paths that block the unique index.
void prepare_schema(Database& db);

struct OpenedDatabase {
  Database db;
  bool in_memory = false;
};

// Opens "path" with the schema and migrations, or falls back to an
// in-memory database after writing the warning to standard error. Throws
// DbError only when even the in-memory database cannot be opened.
OpenedDatabase open_app_database(const std::string& path);

}  // namespace peloryx::core
