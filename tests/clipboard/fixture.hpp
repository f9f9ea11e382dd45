/*
 * Builds the world for each clipboard test. The database is opened as a file under the temporary
 * home, and the constructor checks that it is not held in memory. It is placed in a fresh shared
 * application state, and a command table is built on that state with this subsystem's commands and
 * the file commands bound. Tests call commands by name through ok or error, or read and change
 * tables directly through count and exec under the database lock.
 */
#pragma once
// A temporary home with the real database file and the command table with
// this subsystem's commands bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clipboard/commands.hpp"
#include "clipboard/module.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "core/services.hpp"
#include "support/temp_home.hpp"

namespace peloryx::clipboard::test {

// The path with links and dots resolved, as the program stores paths.
inline std::string canonical(const std::string& path) {
  return std::filesystem::canonical(path).string();
}

class StoreTest : public ::testing::Test {
 protected:
  // The state must hold the database before the table is built from it, and the registry only
  // borrows the table and services while install runs.
  StoreTest() {
    const std::string db_path = core::get_data_dir() + "/peloryx.db";
    auto opened = core::open_app_database(db_path);
    EXPECT_FALSE(opened.in_memory);
    m_state = std::make_shared<core::AppState>();
    m_state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
    m_table = std::make_unique<core::CommandTable>(m_state, 1, 1);
    core::Registry registry{*m_table, m_services};
    install(registry);
    bind_file_commands(*m_table, m_services);
  }
  // Shuts the table down while the state, services and home still exist, since members are
  // destroyed in reverse order only after this body returns.
  ~StoreTest() override { m_table->shutdown(); }

  core::DbHandle& db() { return m_state->db; }
  core::SharedDatabase::Lock lock() { return m_state->db->lock(); }
  std::string home() const { return m_home.home(); }

  // Runs a command synchronously and marks the test failed, without stopping it, if the command
  // answered an error; the value is returned either way.
  Json ok(const char* name, Json args = Json::object()) {
    auto result = m_table->invoke_sync(name, std::move(args));
    EXPECT_TRUE(result.ok) << name << ": " << result.error;
    return result.value;
  }
  // The reverse of ok: it expects a failure and returns the error text, which tests then compare
  // exactly.
  std::string error(const char* name, Json args = Json::object()) {
    auto result = m_table->invoke_sync(name, std::move(args));
    EXPECT_FALSE(result.ok) << name << " answered " << result.value.dump();
    return result.error;
  }

  // Returns the first column of the first row as an integer, or -1 when the query yields no row;
  // the lock is held only for this call.
  int64_t count(const std::string& sql) {
    auto db = lock();
    auto stmt = db->prepare(sql);
    return stmt.step() ? stmt.get_int64(0) : -1;
  }
  void exec(const std::string& sql) { lock()->exec(sql); }

  // Declared first: the home must outlive everything that uses it.
  testing::TempHome m_home;
  std::shared_ptr<core::AppState> m_state;
  core::Services m_services;
  std::unique_ptr<core::CommandTable> m_table;
};

}  // namespace peloryx::clipboard::test
