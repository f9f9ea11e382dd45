#pragma once
// The one table through which the page reaches native code: the command
// names, their argument keys and types, and how each body runs, as
// config/commands.json lists them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "util/json.hpp"
#include "util/thread_pool.hpp"

namespace peloryx::core {

enum class ArgType { String, Bool, U8, U16, U32, U64, I32, I64, F64 };

struct ArgSpec {
  const char* key;
  ArgType type;
  bool optional;
};

enum class Mode {
  InCall,    // runs inside handle_invoke, on the caller's thread
  Task,      // runs on the worker pool
  Blocking,  // runs on the blocking pool (clipboard, files, sound)
  Ordered,   // runs on a single worker, one after another in call order
};

struct CommandSpec {
  const char* name;
  std::vector<ArgSpec> args;
  Mode mode;
  bool needs_state;
};

// The commands in the order of config/commands.json.
const std::vector<CommandSpec>& command_specs();
const CommandSpec* find_command_spec(std::string_view name);

// Arguments after the table checked them: every getter's type is the
// table's, and optional getters answer nothing for absent or null.
class Args {
 public:
  explicit Args(const Json& object) : m_object(object) {}

  std::optional<std::string> opt_string(const char* key) const;
  std::optional<bool> opt_bool(const char* key) const;
  std::optional<int64_t> opt_i64(const char* key) const;
  std::optional<uint64_t> opt_u64(const char* key) const;
  std::optional<double> opt_f64(const char* key) const;

  std::string string(const char* key) const { return opt_string(key).value(); }
  bool boolean(const char* key) const { return opt_bool(key).value(); }
  int64_t i64(const char* key) const { return opt_i64(key).value(); }
  uint64_t u64(const char* key) const { return opt_u64(key).value(); }
  double f64(const char* key) const { return opt_f64(key).value(); }

 private:
  const Json* get(const char* key) const;
  const Json& m_object;
};

struct CommandCall {
  const CommandSpec& spec;
  const Args& args;
  AppState* state;  // set for every command whose spec needs it

  AppState& app() const { return *state; }
};

// A body answers a JSON value or throws CommandError (or DbError, whose
// SQLite text is the message). Anything else it throws is a fault of its
// own: the page gets "Perintah <name> gagal karena galat internal" and the
// detail goes to standard error.
using CommandBody = std::function<Json(const CommandCall&)>;

struct CommandResult {
  bool ok = true;
  Json value;         // when ok
  std::string error;  // when not ok

  static CommandResult success(Json v) { return {true, std::move(v), {}}; }
  static CommandResult failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

// Called exactly once per taken invocation, on whatever thread the body
// ended on; the shell moves it to the GUI thread.
using Responder = std::function<void(CommandResult)>;

// Checks the arguments against the spec; answers the error text or nothing.
std::optional<std::string> check_args(const CommandSpec& spec, const Json& args);

class CommandTable {
 public:
  CommandTable(std::shared_ptr<AppState> state, size_t workers = 4, size_t blocking = 4);
  ~CommandTable();

  // Attaches the body of one of the listed commands. Throws std::logic_error for
  // a name outside the table.
  void bind(std::string_view name, CommandBody body);
  bool is_bound(std::string_view name) const;

  // True when the name is a command and the call was taken over (the
  // responder will be called once); false for an unknown name, which the
  // shell then refuses with "Command <name> not found".
  bool handle_invoke(std::string_view name, Json args, Responder respond);

  // Runs one command to its end and answers its result; for tests, benches
  // and callers without a window.
  CommandResult invoke_sync(std::string_view name, Json args);

  // Finishes queued bodies and joins the pools.
  void shutdown();

  AppState* state() const { return m_state.get(); }

 private:
  CommandResult run(const CommandSpec& spec, const Json& args);

  std::shared_ptr<AppState> m_state;
  std::vector<CommandBody> m_bodies;  // indexed like command_specs()
  util::ThreadPool m_workers;
  util::ThreadPool m_blocking;
  util::ThreadPool m_ordered;
};

}  // namespace peloryx::core
