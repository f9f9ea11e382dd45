/*
 * Dispatches page commands by name against the spec list from contract::command_specs.
 * handle_invoke finds the spec and, by its mode, either runs it on the caller's thread or queues
 * it on the shared worker pool, the blocking pool, a one-thread pool per ordered command, or an
 * on-demand lane per network lookup. run checks for state, validates the JSON arguments against
 * the spec and calls the bound body, while answer_of turns anything thrown into a failure result.
 * Bodies, Unserved answers, ordered pools and lanes live in vectors indexed by a spec's position
 * in the static spec vector. A network lookup carries a deadline, and when it expires or cannot
 * start, its Unserved answer can stand in for the error.
 */
#include "core/command_table.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <stdexcept>

#include "contract/command_specs.hpp"
#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/http_client.hpp"
#include "util/report.hpp"

namespace peloryx::core {
namespace {

using T = ArgType;

// A body's answer, or the text of what it threw.
template <typename F>
CommandResult answer_of(const CommandSpec& spec, F&& body) {
  // CommandError and DbError texts reach the page unchanged; only other exceptions are logged and
  // replaced.
  try {
    return body();
  } catch (const CommandError& e) {
    return CommandResult::failure(e.what());
  } catch (const DbError& e) {
    return CommandResult::failure(e.what());
  } catch (...) {
    // A fault of the body itself (a wrong-type read, a broken promise): the
    // page gets the program's own text, the log gets the detail.
    std::string text = std::string("Perintah ") + spec.name + " gagal karena galat internal";
    util::report_unexpected(text, std::current_exception());
    return CommandResult::failure(std::move(text));
  }
}

// These labels end the "harus ..." message that check_args builds for a value of the wrong type.
const char* type_label(ArgType type) {
  switch (type) {
    case T::String:
      return "teks";
    case T::Bool:
      return "boolean (true/false)";
    case T::U8:
      return "bilangan bulat 0 sampai 255";
    case T::U16:
      return "bilangan bulat 0 sampai 65535";
    case T::U32:
      return "bilangan bulat 0 sampai 4294967295";
    case T::U64:
      return "bilangan bulat tidak negatif";
    case T::I32:
      return "bilangan bulat 32-bit";
    case T::I64:
      return "bilangan bulat 64-bit";
    case T::F64:
      return "angka";
  }
  return "?";
}

bool fits(const Json& v, ArgType type) {
  switch (type) {
    case T::String:
      return v.is_string();
    case T::Bool:
      return v.is_boolean();
    case T::F64:
      return v.is_number();
    default:
      break;
  }
  // Integer types: a JSON integer (no fraction, no exponent form) in range.
  if (!v.is_number_integer()) return false;
  // Unsigned values are compared as uint64_t so that numbers above INT64_MAX still pass for U64;
  // signed ones go below, where -1 fails every unsigned type.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    switch (type) {
      case T::U8:
        return u <= 0xFF;
      case T::U16:
        return u <= 0xFFFF;
      case T::U32:
        return u <= 0xFFFFFFFFull;
      case T::U64:
        return true;
      case T::I32:
        return u <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      case T::I64:
        return u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      default:
        return false;
    }
  }
  const int64_t i = v.get<int64_t>();
  switch (type) {
    case T::U8:
      return i >= 0 && i <= 0xFF;
    case T::U16:
      return i >= 0 && i <= 0xFFFF;
    case T::U32:
      return i >= 0 && i <= 0xFFFFFFFFll;
    case T::U64:
      return i >= 0;
    case T::I32:
      return i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
    case T::I64:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
  // Built once on first use; the vector never changes afterwards, so spec pointers and index_of
  // stay valid for the program's life.
  static const std::vector<CommandSpec> specs = contract::command_specs();
  return specs;
}

const CommandSpec* find_command_spec(std::string_view name) {
  for (const auto& spec : command_specs()) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::optional<std::string> check_args(const CommandSpec& spec, const Json& args) {
  // Null args are taken as an empty object, so they pass only when every argument is optional.
  if (!args.is_object() && !args.is_null()) {
    return std::string("Argumen perintah ") + spec.name + " harus berupa objek JSON";
  }
  for (const auto& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(arg.key);
      if (it != args.end()) value = &*it;
    }
    // A key that is present but null counts as absent.
    if (!value || value->is_null()) {
      if (arg.optional) continue;
      return std::string("Argumen '") + arg.key + "' wajib diisi untuk perintah " + spec.name;
    }
    if (!fits(*value, arg.type)) {
      return std::string("Argumen '") + arg.key + "' untuk perintah " + spec.name +
             " tidak valid: harus " + type_label(arg.type);
    }
  }
  return std::nullopt;
}

const Json* Args::find(const char* key, ArgType type, bool optional) const {
  const std::string_view name(key);
  // A body may only read a key declared in the spec with the same type and optionality; any
  // mismatch throws logic_error, which answer_of reports as an internal failure.
  const bool listed = std::any_of(m_spec.args.begin(), m_spec.args.end(), [&](const ArgSpec& arg) {
    return name == arg.key && arg.type == type && arg.optional == optional;
  });
  if (!listed) {
    throw std::logic_error("argument key '" + std::string(name) + "' is not one of " + m_spec.name +
                           "'s in config/commands.json");
  }
  if (!m_object.is_object()) return nullptr;
  auto it = m_object.find(name);
  if (it == m_object.end() || it->is_null()) return nullptr;
  return &*it;
}

void Args::missing(const char* key) const {
  // Reached only when a required argument is missing even though check_args passed.
  throw std::logic_error("required argument '" + std::string(key) + "' of " + m_spec.name +
                         " is absent after the check");
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

CommandTable::CommandTable(std::shared_ptr<AppState> state, size_t workers, size_t blocking,
                           LookupLanes lanes)
    : m_state(std::move(state)),
      m_bodies(command_specs().size()),
      m_unserved(command_specs().size(), Unserved{kDefaultLookupWait, nullptr}),
      m_workers("commands", workers),
      m_blocking("blocking", blocking),
      m_ordered(command_specs().size()),
      m_lanes(command_specs().size()) {
  for (const auto& spec : command_specs()) {
    // A resize must not wait behind a setting save that waits out a busy
    // database: each ordered command keeps its calls in order on its own.
    if (spec.mode == Mode::Ordered) {
      m_ordered[index_of(spec)] =
          std::make_unique<util::ThreadPool>(std::string("ordered ") + spec.name, 1);
    }
    // No worker kept: lookups are rare, and each starts its own at once.
    if (spec.mode != Mode::Network) continue;
    // Lanes start with no thread and grow on demand up to lanes.most.
    m_lanes[index_of(spec)] = std::make_unique<util::ThreadPool>(
        spec.name, 0, util::ThreadPool::Growth::OnDemand, lanes.most, lanes.start);
  }
}

CommandTable::~CommandTable() {
  shutdown();
}

size_t CommandTable::index_of(const CommandSpec& spec) const {
  // Pointer difference into the static spec vector, so spec must come from command_specs() and not
  // be a copy.
  return static_cast<size_t>(&spec - command_specs().data());
}

void CommandTable::bind(std::string_view name, CommandBody body) {
  const CommandSpec* spec = find_command_spec(name);
  if (!spec) throw std::logic_error("unknown command: " + std::string(name));
  m_bodies[index_of(*spec)] = std::move(body);
}

void CommandTable::bind(std::string_view name, CommandBody body, Unserved unserved) {
  const CommandSpec* spec = find_command_spec(name);
  // The Unserved form is only for Network commands; any other name throws.
  if (!spec || spec->mode != Mode::Network) {
    throw std::logic_error("not a web lookup: " + std::string(name));
  }
  bind(name, std::move(body));
  m_unserved[index_of(*spec)] = std::move(unserved);
}

bool CommandTable::is_bound(std::string_view name) const {
  const CommandSpec* spec = find_command_spec(name);
  return spec && m_bodies[static_cast<size_t>(spec - command_specs().data())] != nullptr;
}

CommandResult CommandTable::run(const CommandSpec& spec, const Json& args,
                                util::ThreadPool::Clock::time_point due) {
  return answer_of(spec, [&] {
    // The order of checks is state, then arguments, then the bound body, so a missing body is
    // reported only for well-formed calls.
    if (spec.needs_state && !m_state) {
      return CommandResult::failure(
          std::string("Status aplikasi (AppState) belum terdaftar untuk perintah ") + spec.name);
    }
    if (auto error = check_args(spec, args)) return CommandResult::failure(*error);
    const auto& body = m_bodies[static_cast<size_t>(&spec - command_specs().data())];
    if (!body) {
      return CommandResult::failure(std::string("Perintah ") + spec.name +
                                    " belum tersedia di versi ini");
    }
    const Args parsed(spec, args);
    // due reaches the body so that a lookup can hold its own work to the caller's deadline.
    return CommandResult::success(body(CommandCall{spec, parsed, m_state.get(), due}));
  });
}

CommandResult CommandTable::unserved(const CommandSpec& spec, const Unserved& how,
                                     const std::string& reason) {
  // The fallback answer also runs inside answer_of, so a throwing answer still becomes a failure
  // result.
  return answer_of(spec, [&] {
    if (!how.answer) {
      return CommandResult::failure(std::string("Perintah ") + spec.name + " gagal: " + reason);
    }
    return CommandResult::success(how.answer(reason));
  });
}

void CommandTable::post_lookup(const CommandSpec& spec, std::function<void()> job,
                               util::ThreadPool::Clock::time_point due,
                               std::shared_ptr<Responder> respond) {
  // Copied by value because the expiry callback may run after this call has returned.
  const Unserved how = m_unserved[index_of(spec)];
  auto expired = [&spec, how, respond] { (*respond)(unserved(spec, how, timeout_error().what())); };
  // The lane gets the job, the deadline, and a callback that answers with the timeout text; if the
  // lane is stopping or has no thread, the caller is answered right here.
  switch (m_lanes[index_of(spec)]->post(std::move(job), due, std::move(expired))) {
    case util::ThreadPool::Posted::Queued:
      return;
    case util::ThreadPool::Posted::Stopping:
      (*respond)(CommandResult::failure("Aplikasi sedang ditutup"));
      return;
    case util::ThreadPool::Posted::NoThread:
      (*respond)(unserved(spec, how, no_thread_error().what()));
      return;
  }
}

bool CommandTable::handle_invoke(std::string_view name, Json args, Responder respond) {
  const CommandSpec* spec = find_command_spec(name);
  // Unknown names are the only case answered with false; every other outcome reaches respond.
  if (!spec) return false;
  if (spec->mode == Mode::InCall) {
    respond(run(*spec, args));
    return true;
  }
  // Shared because both the job and the expiry path hold it, and in practice only one of them
  // runs.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  if (spec->mode == Mode::Network) {
    // The wait counts from the call, and so does the lookup's own limit.
    const auto due = util::ThreadPool::Clock::now() + m_unserved[index_of(*spec)].wait;
    auto job = [this, spec, args = std::move(args), due, shared_respond]() mutable {
      (*shared_respond)(run(*spec, args, due));
    };
    post_lookup(*spec, std::move(job), due, std::move(shared_respond));
    return true;
  }
  auto job = [this, spec, args = std::move(args), shared_respond]() mutable {
    (*shared_respond)(run(*spec, args));
  };
  // Ordered commands each have a one-thread pool, so calls to one command keep their order without
  // queuing behind other ordered commands.
  util::ThreadPool& pool = spec->mode == Mode::Blocking  ? m_blocking
                           : spec->mode == Mode::Ordered ? *m_ordered[index_of(*spec)]
                                                         : m_workers;
  // A pool that refuses the job is shutting down, and the caller is told so at once.
  if (pool.post(std::move(job)) != util::ThreadPool::Posted::Queued) {
    (*shared_respond)(CommandResult::failure("Aplikasi sedang ditutup"));
  }
  return true;
}

CommandResult CommandTable::invoke_sync(std::string_view name, Json args) {
  // The promise is move-only, so it is held through a shared_ptr to keep the responder copyable
  // for std::function.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  const bool taken = handle_invoke(
      name, std::move(args), [promise](CommandResult r) { promise->set_value(std::move(r)); });
  if (!taken) return CommandResult::failure(command_not_found(name));
  // Blocks until the body answers; for an InCall command the value is already set by this point.
  return future.get();
}

void CommandTable::shutdown() {
  // Every pool is shut down, including the per-command ordered pools and lookup lanes, and null
  // slots are skipped.
  m_workers.shutdown();
  m_blocking.shutdown();
  for (const auto& ordered : m_ordered) {
    if (ordered) ordered->shutdown();
  }
  for (auto& lane : m_lanes) {
    if (lane) lane->shutdown();
  }
}

}  // namespace peloryx::core
