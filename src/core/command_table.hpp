#pragma once
// The one table through which the page reaches native code: the command
// names, their argument keys and types, and how each body runs, as
// config/commands.json lists them.
#include <chrono>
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
  Ordered,   // runs on its command's own worker, one call after another in call order:
             // a slow call of one command never holds another command's
  Network,   // runs in its own command's lane of web-service lookups, which wait on
             // the network; each starts at once while the lane has room, so its time
             // limit counts from the call, and never waits behind another command's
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

// A key of one command's arguments with the type the table checks it
// against. The generated contract/command_args.hpp names each command's keys
// (core::arg::<command>::k<Key>), so a key outside config/commands.json does
// not compile; bodies read arguments through these keys only.
template <ArgType T>
struct RequiredArg {
  const char* name;
};
template <ArgType T>
struct OptionalArg {
  const char* name;
};

// The C++ type of each argument type; the table has checked the range.
template <ArgType T>
auto arg_value_of() {
  if constexpr (T == ArgType::String)
    return std::string();
  else if constexpr (T == ArgType::Bool)
    return bool();
  else if constexpr (T == ArgType::U8)
    return uint8_t();
  else if constexpr (T == ArgType::U16)
    return uint16_t();
  else if constexpr (T == ArgType::U32)
    return uint32_t();
  else if constexpr (T == ArgType::U64)
    return uint64_t();
  else if constexpr (T == ArgType::I32)
    return int32_t();
  else if constexpr (T == ArgType::I64)
    return int64_t();
  else
    return double();
}
template <ArgType T>
using ArgValueT = decltype(arg_value_of<T>());

// One call's arguments after the table checked them against its spec. A
// required key answers its value; an optional one nothing for absent or null.
class Args {
 public:
  Args(const CommandSpec& spec, const Json& object) : m_spec(spec), m_object(object) {}

  template <ArgType T>
  ArgValueT<T> get(RequiredArg<T> key) const {
    const Json* v = find(key.name, T, false);
    if (!v) missing(key.name);
    return v->template get<ArgValueT<T>>();
  }

  template <ArgType T>
  std::optional<ArgValueT<T>> get(OptionalArg<T> key) const {
    const Json* v = find(key.name, T, true);
    if (!v) return std::nullopt;
    return v->template get<ArgValueT<T>>();
  }

 private:
  // The value under a key of this command's spec (throws std::logic_error
  // for a key of another command, which the table reports as a fault of the
  // body); nullptr for absent or null.
  const Json* find(const char* key, ArgType type, bool optional) const;
  [[noreturn]] void missing(const char* key) const;

  const CommandSpec& m_spec;
  const Json& m_object;
};

struct CommandCall {
  const CommandSpec& spec;
  const Args& args;
  AppState* state;  // set for every command whose spec needs it
  // When a web lookup's answer is due: its wait, counted from the call, so
  // one that waited for a worker has only the rest of it. None for the
  // other commands.
  util::ThreadPool::Clock::time_point due = util::ThreadPool::Clock::time_point::max();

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

// How a web lookup answers when its body never ran: it found no worker
// within `wait` of the call, or no worker could be started for it. `answer`
// gets the reason (the HTTPS client's time-out text, or its no-thread text)
// and answers or throws as a body does. A body that runs is due at the
// same time (CommandCall::due).
struct Unserved {
  std::chrono::milliseconds wait;
  std::function<Json(const std::string& reason)> answer;
};

// The lanes of the web lookups, one per network command.
struct LookupLanes {
  size_t most = 4;                        // lookups of one lane that run at once
  util::ThreadPool::ThreadStarter start;  // empty: std::thread
};

// Called exactly once per taken invocation, on whatever thread the body
// ended on; the shell moves it to the GUI thread.
using Responder = std::function<void(CommandResult)>;

// The shell's answer to a name outside the table: "Command <name> not found".
std::string command_not_found(std::string_view name);

// Checks the arguments against the spec; answers the error text or nothing.
std::optional<std::string> check_args(const CommandSpec& spec, const Json& args);

class CommandTable {
 public:
  CommandTable(std::shared_ptr<AppState> state, size_t workers = 4, size_t blocking = 4,
               LookupLanes lanes = {});
  ~CommandTable();

  // Attaches the body of one of the listed commands. Throws std::logic_error for
  // a name outside the table.
  void bind(std::string_view name, CommandBody body);
  // The same for a network command, with what it answers unserved; one
  // bound without answers the program's own error after a wait of
  // kDefaultLookupWait.
  void bind(std::string_view name, CommandBody body, Unserved unserved);
  static constexpr std::chrono::milliseconds kDefaultLookupWait{10000};
  bool is_bound(std::string_view name) const;

  // True when the name is a command and the call was taken over (the
  // responder will be called once); false for an unknown name, which the
  // shell then refuses with command_not_found.
  bool handle_invoke(std::string_view name, Json args, Responder respond);

  // Runs one command to its end and answers its result; for tests, benches
  // and callers without a window.
  CommandResult invoke_sync(std::string_view name, Json args);

  // Finishes queued bodies and joins the pools.
  void shutdown();

  AppState* state() const { return m_state.get(); }

 private:
  size_t index_of(const CommandSpec& spec) const;
  CommandResult run(
      const CommandSpec& spec, const Json& args,
      util::ThreadPool::Clock::time_point due = util::ThreadPool::Clock::time_point::max());
  static CommandResult unserved(const CommandSpec& spec, const Unserved& how,
                                const std::string& reason);
  void post_lookup(const CommandSpec& spec, std::function<void()> job,
                   util::ThreadPool::Clock::time_point due, std::shared_ptr<Responder> respond);

  std::shared_ptr<AppState> m_state;
  std::vector<CommandBody> m_bodies;  // indexed like command_specs()
  std::vector<Unserved> m_unserved;   // likewise, for network commands
  util::ThreadPool m_workers;
  util::ThreadPool m_blocking;
  // One worker per ordered command, indexed like command_specs() (null for
  // the others).
  std::vector<std::unique_ptr<util::ThreadPool>> m_ordered;
  // One lane per network command, indexed like command_specs() (empty for
  // the others): a flood of one lookup holds at most its lane's workers
  // and never the others'.
  std::vector<std::unique_ptr<util::ThreadPool>> m_lanes;
};

}  // namespace peloryx::core
