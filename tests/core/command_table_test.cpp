/*
 * Tests the command table that checks and dispatches the page's commands. The first tests hold the
 * argument checker to config/commands.json and the emitter names to the event contract. The next
 * ones check exact name lookup, how bound bodies answer, and how faults turn into the program's
 * own text. Later tests cover what a web lookup answers when no worker runs it, per-command call
 * order, and that core commands keep resizes apart from slow saves and run service stops in order
 * on exit. Most tests build a CommandTable over memory_state, bind bodies, and call handle_invoke
 * (answer by callback) or invoke_sync (returned CommandResult). They call shutdown before counting
 * answers, because handle_invoke answers arrive from the table's workers.
 */
#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "contract/command_args.hpp"
#include "contract/event_names.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/http_client.hpp"
#include "core/lifecycle.hpp"
#include "core/schema.hpp"
#include "core/services.hpp"
#include "core/settings.hpp"
#include "support/build_paths.hpp"
#include "support/contract_records.hpp"

namespace peloryx::core {
namespace {

// Polls done every 2 ms until it is true or 20 s pass, and returns false on timeout so a caller
// can EXPECT_TRUE on it instead of hanging. A condition that is already true returns at once
// without sleeping.
bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Each call gives a new in-memory SQLite database with the schema and default settings, wrapped in
// SharedDatabase so bodies reach it only through lock().
std::shared_ptr<AppState> memory_state() {
  auto state = std::make_shared<AppState>();
  Database db = Database::open_in_memory();
  prepare_schema(db);
  seed_defaults(db);
  state->db = std::make_shared<SharedDatabase>(std::move(db));
  return state;
}

// Reads the source tree's command list. Json::parse throws on an unreadable or empty file and at()
// throws without a "commands" key, so a missing contract fails the test instead of yielding an
// empty list.
Json contract_commands() {
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/commands.json");
  return Json::parse(in).at("commands");
}

// A value each argument type takes, and one it refuses.
struct TypeSamples {
  // Accepted for the type; used both to fill required keys and as the passing probe.
  Json good;
  // Must be refused unless the contract marks the argument ignored.
  Json bad;
};
// Each bad sample lies just past the good one's range or is another JSON type. For example, u8
// takes 255 and refuses 256, i32 takes its minimum and refuses 2147483648, u64 refuses -1, and i64
// refuses the non-integer 1.5.
const std::map<std::string, TypeSamples> kTypeSamples = {
    {"string", {"x", 1}},
    {"bool", {true, "true"}},
    {"u8", {255, 256}},
    {"u16", {65535, 65536}},
    {"u32", {4294967295ull, 4294967296ull}},
    {"u64", {18446744073709551615ull, -1}},
    {"i32", {-2147483648ll, 2147483648ll}},
    {"i64", {-9223372036854775807ll, 1.5}},
    {"f64", {-12.5, "12.5"}},
};

// The table the command bridge checks with is the one config/commands.json
// describes: every listed command is found, runs in its mode, and takes and
// refuses exactly the arguments the file gives it.
TEST(CommandTable, ChecksArgumentsAsTheContractFileSays) {
  const Json commands = contract_commands();
  // Equal counts, plus every file name resolving below, leave no extra spec in the table as long
  // as the file lists each name once.
  ASSERT_EQ(command_specs().size(), commands.size());
  // modes.at throws on a mode string the test does not know, which fails the test.
  const std::map<std::string, Mode> modes = {{"inCall", Mode::InCall},
                                             {"task", Mode::Task},
                                             {"blocking", Mode::Blocking},
                                             {"ordered", Mode::Ordered},
                                             {"network", Mode::Network}};
  for (const Json& command : commands) {
    const std::string name = command.at("name");
    const CommandSpec* spec = find_command_spec(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_EQ(spec->mode, modes.at(command.at("mode"))) << name;
    EXPECT_EQ(spec->needs_state, command.at("state").get<bool>()) << name;

    // The smallest accepted call: only required keys, each with its type's good sample. check_args
    // returns no value on acceptance, so value_or("ok") turns acceptance into "ok" and prints the
    // error text otherwise.
    Json valid = Json::object();
    for (const Json& arg : command.at("args")) {
      if (arg.at("required").get<bool>())
        valid[arg.at("key").get<std::string>()] = kTypeSamples.at(arg.at("type")).good;
    }
    EXPECT_EQ(check_args(*spec, valid).value_or("ok"), "ok") << name << " " << valid.dump();

    // Every argument, required or not, is probed on top of the valid call. Its good sample must
    // pass. Its bad sample must be refused with an error that quotes the key, unless the file
    // marks it ignored, in which case the command receives it but must not check it.
    for (const Json& arg : command.at("args")) {
      const std::string key = arg.at("key");
      const TypeSamples& samples = kTypeSamples.at(arg.at("type"));
      const bool ignored = arg.value("ignored", false);
      Json given = valid;
      given[key] = samples.good;
      EXPECT_FALSE(check_args(*spec, given)) << name << " " << given.dump();
      given[key] = samples.bad;
      const auto refused = check_args(*spec, given);
      if (ignored) {
        EXPECT_FALSE(refused) << name << " checks " << key << ", which it only receives";
      } else {
        ASSERT_TRUE(refused) << name << " " << given.dump();
        // The key must appear in single quotes, e.g. 'amount', so the message says which argument
        // was wrong.
        EXPECT_NE(refused->find("'" + key + "'"), std::string::npos) << *refused;
      }
      // Dropping a required key must give this exact text, with the key quoted and the command's
      // name at the end.
      if (arg.at("required").get<bool>()) {
        Json missing = valid;
        missing.erase(key);
        const auto absent = check_args(*spec, missing);
        ASSERT_TRUE(absent) << name << " without " << key;
        EXPECT_EQ(*absent, "Argumen '" + key + "' wajib diisi untuk perintah " + name);
      }
    }
  }
}

// The emitters' names are the listed ones, in the listed order, and the
// kinds of "pelora-event" are the listed ones.
TEST(CommandTable, EventNamesAreTheListedOnes) {
  // kAll must match the contract's event names position by position. The first listed event must
  // be pelora-event, whose kinds must equal kKinds as sets, so their order does not matter.
  const Json& events = testing_support::contract_events().at("events");
  ASSERT_EQ(event::kAll.size(), events.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].at("name"), event::kAll[i]);

  ASSERT_EQ(events[0].at("name"), event::kPeloraEvent);
  std::set<std::string> listed;
  for (const auto& [kind, record] : events[0].at("kinds").items()) listed.insert(kind);
  EXPECT_EQ(
      std::set<std::string>(event::pelora_event::kKinds.begin(), event::pelora_event::kKinds.end()),
      listed);
}

// The one alert builder writes the envelope and the record the contract
// lists, with and without a reminder's sound.
TEST(CommandTable, AlertsAreTheListedEnvelopeAndRecord) {
  // Three alerts: no sound, a named sound marked handled, and a null sound marked unhandled. Each
  // must pass the contract check for pelora-event.
  const Json plain = alert_event("\u26A1", "Judul", "Pesan");
  const Json sound = alert_event("\U0001F4A7", "Air", "Minum", AlertSound{"water_reminder", true});
  const Json silent = alert_event("\U0001F54C", "Salat", "Ashar", AlertSound{nullptr, false});
  for (const Json& alert : {plain, sound, silent})
    EXPECT_TRUE(testing_support::sent_as_listed(event::kPeloraEvent, alert)) << alert.dump();
  // Exact dumps fix the key order and show that an alert without an AlertSound carries no sound or
  // soundHandled keys.
  EXPECT_EQ(dump_json(plain),
            R"({"type":"alert","payload":{"icon":"⚡","title":"Judul","message":"Pesan"}})");
  EXPECT_EQ(
      dump_json(sound["payload"]),
      R"({"icon":"💧","title":"Air","message":"Minum","sound":"water_reminder","soundHandled":true})");
  // An unlisted kind must fail the same check, which shows sent_as_listed does not accept
  // everything.
  EXPECT_FALSE(testing_support::sent_as_listed(event::kPeloraEvent,
                                               pelora_event("unlisted", Json::object())));
}

// Cases at the edges: non-integers for integer types, a null amount (accepted for add_water),
// values one past a type's range, wrong JSON types, missing required keys, extra keys (accepted
// for play_sound), and an array as the argument list, which is refused with an error naming the
// command.
TEST(CommandTable, ArgumentChecks) {
  struct Case {
    const char* command;
    Json args;
    bool ok;
    const char* mentions;  // the argument the error must name
  };
  const Case cases[] = {
      {"add_water", {{"amount", 250}}, true, ""},
      {"add_water", {{"amount", 250.5}}, false, "amount"},
      {"add_water", {{"amount", nullptr}}, true, ""},
      {"add_water", Json::object(), true, ""},
      {"add_water", {{"amount", -1}}, false, "amount"},
      {"add_water", {{"amount", 4294967296ull}}, false, "amount"},
      {"add_water", {{"amountMl", "250"}}, false, "amountMl"},
      {"play_sound", {{"kind", "click"}, {"volume", 300}}, false, "volume"},
      {"play_sound", {{"kind", "click"}, {"volume", -1}}, false, "volume"},
      {"play_sound", {{"volume", 10}}, false, "kind"},
      {"play_sound", {{"kind", "click"}, {"volume", 255}, {"muted", true}, {"extra", 1}}, true, ""},
      {"get_lyrics", {{"title", "t"}, {"duration", 215.4}}, false, "duration"},
      {"get_lyrics", {{"title", "t"}, {"duration", 215}}, true, ""},
      {"media_seek", {{"position", 12}}, true, ""},
      {"media_seek", {{"position", 12.5}}, true, ""},
      {"media_seek", {{"position", "12"}}, false, "position"},
      {"media_seek", Json::object(), false, "position"},
      {"resize_pelora", {{"height", 50}}, true, ""},
      {"resize_pelora", {{"width", 540}}, false, "height"},
      {"resize_pelora", {{"height", 50}, {"offsetX", -2147483648ll}}, true, ""},
      {"resize_pelora", {{"height", 50}, {"offsetX", 2147483648ll}}, false, "offsetX"},
      {"toggle_todo", {{"id", 9223372036854775807ll}}, true, ""},
      {"toggle_todo", {{"id", 9223372036854775808ull}}, false, "id"},
      {"toggle_todo", {{"id", true}}, false, "id"},
      {"save_app_setting", {{"key", "glassOpacity"}, {"value", 75}}, false, "value"},
      {"set_autostart", {{"enabled", "true"}}, false, "enabled"},
      {"start_sharing_server", {{"port", 65536}}, false, "port"},
      {"get_todos", Json::array(), false, "get_todos"},
  };
  // For accepted cases mentions is empty and is not checked. Every error must name both the
  // offending argument and the command.
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command_spec(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    const auto error = check_args(*spec, c.args);
    EXPECT_EQ(!error.has_value(), c.ok)
        << c.command << " " << c.args.dump() << " -> " << error.value_or("ok");
    if (error) {
      EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
      EXPECT_NE(error->find(c.command), std::string::npos) << *error;
    }
  }
}

TEST(CommandTable, MatchesNamesExactly) {
  // Lookup must match byte for byte. A changed case, a trailing space, a prefix, a longer name
  // that starts with a real one, or the empty string each count as unknown.
  CommandTable table(memory_state());
  struct Case {
    const char* name;
    const char* refusal;
  };
  const Case cases[] = {
      {"Exit_app", "Command Exit_app not found"},
      {"exit_app ", "Command exit_app  not found"},
      {"exit_ap", "Command exit_ap not found"},
      {"add_todo_focus", "Command add_todo_focus not found"},
      {"", "Command  not found"},
      {"get_todosx", "Command get_todosx not found"},
  };
  for (const Case& c : cases) {
    // For an unknown name handle_invoke returns false and must never call the callback.
    // invoke_sync instead returns "Command <name> not found" with the name inserted as given, so
    // the empty name yields two spaces.
    EXPECT_FALSE(table.handle_invoke(c.name, Json::object(), [](CommandResult) {
      FAIL() << "answered";
    })) << c.name;
    EXPECT_EQ(table.invoke_sync(c.name, Json::object()).error, c.refusal);
  }
}

TEST(CommandTable, BodiesAnswerOnceWithTheirValueOrTheirError) {
  CommandTable table(memory_state());
  table.bind("get_water", [](const CommandCall&) -> Json { return 750; });
  table.bind("get_todos",
             [](const CommandCall&) -> Json { throw CommandError("Gagal memuat tugas"); });
  // Begins a transaction, inserts a row, then fails on a bad query. The SQLite message must become
  // the call's error, and the lock released during unwinding must roll the insert back; the count
  // of 0 below checks that.
  table.bind("delete_todo", [](const CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    db->exec("BEGIN");
    db->exec("INSERT INTO water_log (amount_ml, logged_at) VALUES (1, 1)");
    db->prepare("SELECT * FROM no_such_table");
    return nullptr;
  });
  table.bind("get_water_stats", [](const CommandCall& call) -> Json {
    auto db = call.app().db->lock();
    auto st = db->prepare("SELECT COUNT(*) FROM water_log");
    st.step();
    return st.get_int64(0);
  });

  EXPECT_EQ(table.invoke_sync("get_water", Json::object()).value, 750);
  // Null arguments reach the body, unlike the array refused in ArgumentChecks. A CommandError's
  // text is returned unchanged.
  EXPECT_EQ(table.invoke_sync("get_todos", nullptr).error, "Gagal memuat tugas");
  const auto failed = table.invoke_sync("delete_todo", {{"id", 1}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "no such table: no_such_table");
  EXPECT_EQ(table.invoke_sync("get_water_stats", Json::object()).value, 0)
      << "the half-done write was rolled back";
  // A name with no bound body still fails, with an error naming it.
  const auto unbound = table.invoke_sync("get_shelf_items", Json::object());
  EXPECT_FALSE(unbound.ok);
  EXPECT_NE(unbound.error.find("get_shelf_items"), std::string::npos);

  // Many calls at once, each answered exactly once.
  std::atomic<int> answers{0};
  // 200 calls in flight at once. The count is checked right after shutdown, so shutdown is
  // expected to let every queued call run and answer first.
  for (int i = 0; i < 200; ++i) {
    table.handle_invoke("get_water", Json::object(), [&](CommandResult r) {
      EXPECT_EQ(r.value, 750);
      ++answers;
    });
  }
  table.shutdown();
  EXPECT_EQ(answers.load(), 200);
  // After shutdown handle_invoke still accepts the call and answers with a failure instead of
  // dropping the callback. refused is read right away, so the answer is expected before
  // handle_invoke returns.
  bool refused = false;
  EXPECT_TRUE(
      table.handle_invoke("get_water", Json::object(), [&](CommandResult r) { refused = !r.ok; }));
  EXPECT_TRUE(refused) << "a call after shutdown is still answered";
}

// A fault inside a body reaches the page as the program's own text naming
// the command, never the library's English; its detail is logged once. The
// body's own errors pass unchanged.
TEST(CommandTable, AFaultyBodyAnswersTheProgramsOwnText) {
  CommandTable table(memory_state());
  // Taking a text value as int64_t makes nlohmann throw type_error 302, which is a fault rather
  // than an error of the body.
  table.bind("add_todo", [](const CommandCall& call) -> Json {
    // Reads a text argument as a number: nlohmann's type_error.
    const Json given = call.args.get(arg::add_todo::kTitle).value_or("");
    return given.get<int64_t>();
  });
  // Asks for a key that belongs to another command. The fault's detail must name both that key and
  // toggle_todo.
  table.bind("toggle_todo", [](const CommandCall& call) -> Json {
    // A key of another command: no value of this call can be meant.
    return call.args.get(arg::add_todo_focus_time::kSeconds);
  });
  table.bind("get_water",
             [](const CommandCall&) -> Json { throw std::runtime_error("water ledger corrupt"); });
  // Throws a value that is not an exception, so there is no what(); the log line must carry the
  // fixed detail instead.
  table.bind("stop_sound", [](const CommandCall&) -> Json { throw 42; });
  table.bind("get_todos",
             [](const CommandCall&) -> Json { throw CommandError("Gagal memuat tugas"); });

  struct Case {
    const char* command;
    Json args;
    const char* detail;  // what the log line carries after the text
  };
  const Case cases[] = {
      {"add_todo", {{"title", "Beli susu"}}, "[json.exception.type_error.302]"},
      {"get_water", Json::object(), "water ledger corrupt"},
      {"stop_sound", Json::object(), "tanpa keterangan"},  // runs in the call
      {"toggle_todo", {{"id", 1}}, "argument key 'seconds' is not one of toggle_todo's"},
  };
  // For each fault, the error must be exactly the program's text naming the command. stderr must
  // hold that line once, prefixed by "[Peloryx]", with no other "[Peloryx]" line after it, and
  // with the detail somewhere after it.
  for (const auto& c : cases) {
    const std::string text = std::string("Perintah ") + c.command + " gagal karena galat internal";
    ::testing::internal::CaptureStderr();
    const CommandResult result = table.invoke_sync(c.command, c.args);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result.ok) << c.command;
    EXPECT_EQ(result.error, text);
    const std::string line = "[Peloryx] " + text + ": ";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "logged more than once: " << log;
    EXPECT_EQ(log.find("[Peloryx]", at + 1), std::string::npos) << log;
    EXPECT_NE(log.find(c.detail, at), std::string::npos) << log;
  }

  ::testing::internal::CaptureStderr();
  // A CommandError is the body's own answer: nothing may be logged, and its text is returned as
  // is.
  const CommandResult own = table.invoke_sync("get_todos", Json::object());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "an error of the body is no fault";
  EXPECT_EQ(own.error, "Gagal memuat tugas");
  table.shutdown();
}

// A web lookup that never gets to run (no thread for it, or none free
// within its wait) is answered all the same: with what its command answers
// unserved, else the program's own error naming it; nothing escapes the call.
TEST(CommandTable, ALookupWithoutAWorkerIsAnsweredAsItsCommandSays) {
  using namespace std::chrono_literals;
  // Every launch fails with resource_unavailable_try_again, the error std::thread's constructor
  // reports when no thread can be created.
  const auto no_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // Two unserved answers. lines yields an empty list, so the call succeeds. location throws a
  // CommandError with the reason appended, so the expected error is "Lokasi gagal: " followed by
  // the reason.
  const auto lines = [](const std::string&) { return Json::array(); };
  const auto location = [](const std::string& reason) -> Json {
    throw CommandError("Lokasi gagal: " + reason);
  };
  struct Case {
    const char* name;
    LookupLanes lanes;
    std::optional<Unserved> unserved;
    CommandResult expected;
  };
  // With no thread, the unserved answer decides the result, and its reason is no_thread_error's
  // text. Without one, the failure names get_lyrics. In the wait-over case the reason is the same
  // timeout text the HTTP client uses.
  const Case cases[] = {
      {"no thread, lines",
       {4, no_thread},
       Unserved{10s, lines},
       CommandResult::success(Json::array())},
      {"no thread, error",
       {4, no_thread},
       Unserved{10s, location},
       CommandResult::failure(std::string("Lokasi gagal: ") + no_thread_error().what())},
      {"no thread, unset",
       {4, no_thread},
       std::nullopt,
       CommandResult::failure(std::string("Perintah get_lyrics gagal: ") +
                              no_thread_error().what())},
      // The one worker is held by the first call: the second waits out its
      // wait and answers while the first still runs.
      {"wait over",
       {1, {}},
       Unserved{50ms, location},
       CommandResult::failure("Lokasi gagal: waktu permintaan habis")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The promises are declared before the table, so they outlive it and the first call's late
    // answer still has somewhere to go.
    std::promise<CommandResult> first, second;
    std::promise<void> held;
    std::shared_future<void> release = held.get_future().share();
    CommandTable table(nullptr, 1, 1, c.lanes);
    // Declared after the table, so it is destroyed first, even when an ASSERT returns early. It
    // releases the held body, so the table's destructor can join its workers instead of waiting up
    // to 60 s.
    struct Release {
      std::promise<void>& held;
      ~Release() { held.set_value(); }  // before the table joins its workers
    } let_go{held};
    // Blocks until released, at most 60 s, so the first call keeps a worker busy while the second
    // call is decided.
    const CommandBody body = [release](const CommandCall&) -> Json {
      static_cast<void>(release.wait_for(60s));
      return "dijalankan";
    };
    if (c.unserved)
      table.bind("get_lyrics", body, *c.unserved);
    else
      table.bind("get_lyrics", body);
    ASSERT_TRUE(table.handle_invoke("get_lyrics", {{"title", "a"}},
                                    [&](CommandResult r) { first.set_value(std::move(r)); }));
    ASSERT_TRUE(table.handle_invoke("get_lyrics", {{"title", "b"}},
                                    [&](CommandResult r) { second.set_value(std::move(r)); }));
    // Only the second call's answer is checked. The first is answered when the body is released
    // during teardown.
    auto answer = second.get_future();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    const CommandResult result = answer.get();
    EXPECT_EQ(result.ok, c.expected.ok);
    EXPECT_EQ(result.value, c.expected.value);
    EXPECT_EQ(result.error, c.expected.error);
  }
}

// The page sends resizes and setting saves without waiting for answers; the
// last one sent of each command must be the one that sticks.
TEST(CommandTable, OrderSensitiveCommandsRunInCallOrder) {
  CommandTable table(memory_state());
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> ran;
  // Each call carries its number in an argument of its own command; the
  // autostart switch only has room for one bit, so it alternates.
  const auto seq_of = [](std::string_view name, const CommandCall& call) -> int {
    if (name == "resize_pelora") return call.args.get(arg::resize_pelora::kOffsetX).value_or(-1);
    if (name == "save_app_setting") return std::stoi(call.args.get(arg::save_app_setting::kValue));
    return call.args.get(arg::set_autostart::kEnabled) ? 1 : 0;
  };
  for (const char* name : {"resize_pelora", "save_app_setting", "set_autostart"}) {
    table.bind(name, [&, name](const CommandCall& call) -> Json {
      const int seq = seq_of(name, call);
      // A random pause of up to 500 µs means calls run side by side would likely finish out of
      // order, which the ordering check would catch.
      std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 500));
      std::lock_guard lock(mutex);
      ran.emplace_back(name, seq);
      return nullptr;
    });
  }
  const char* names[] = {"resize_pelora", "save_app_setting", "set_autostart"};
  // Call i goes to names[i % 3]. Autostart calls expect 1, 0, 1, and so on: i=2 gives 2/3=0, which
  // is even, so 1; i=5 gives 1, which is odd, so 0. The other calls expect i itself; for example,
  // i=4 is a save whose value is "4".
  const auto expected_seq = [](int i) { return i % 3 == 2 ? int((i / 3) % 2 == 0) : i; };
  const auto args_of = [](int i) -> Json {
    switch (i % 3) {
      case 0:
        return {{"height", 34}, {"offsetX", i}};
      case 1:
        return {{"key", "theme"}, {"value", std::to_string(i)}};
      default:
        return {{"enabled", (i / 3) % 2 == 0}};
    }
  };
  std::atomic<int> answered{0};
  constexpr int kCalls = 120;
  for (int i = 0; i < kCalls; ++i) {
    const Json a = args_of(i);
    ASSERT_TRUE(table.handle_invoke(names[i % 3], a, [&](CommandResult) { ++answered; }));
  }
  // After shutdown, all 120 calls are expected to have run and answered, so ran is read without
  // the mutex.
  table.shutdown();
  ASSERT_EQ(answered.load(), kCalls);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kCalls));
  // Each command's calls ran in the order they were made; the commands
  // among themselves in any order.
  std::map<std::string, std::vector<int>> expected, seen;
  for (int i = 0; i < kCalls; ++i) expected[names[i % 3]].push_back(expected_seq(i));
  for (const auto& [name, seq] : ran) seen[name].push_back(seq);
  EXPECT_EQ(seen, expected);
}

// A resize never waits behind a setting save that waits on a busy database:
// held by another connection to the file (as another process would, until
// SQLite's busy time is out) or by the program's own lock (a slow disk).
TEST(CoreCommands, AResizeDoesNotWaitBehindASlowSave) {
  // A real file in a per-process temp folder, so a second connection can hold the file's write
  // lock. An in-memory database cannot be shared that way.
  const std::string dir = ::testing::TempDir() + "/slow-save-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/peloryx.db";
  auto state = std::make_shared<AppState>();
  Database db = Database::open(path);
  prepare_schema(db);
  seed_defaults(db);
  state->db = std::make_shared<SharedDatabase>(std::move(db));
  CommandTable table(state);
  Services services;
  Registry registry{table, services};
  install_core_commands(registry);
  // Bound after install_core_commands so that this empty body is the one that runs. Only the
  // resize's scheduling is measured.
  table.bind("resize_pelora", [](const CommandCall&) -> Json { return nullptr; });

  enum class Blocker { kAnotherConnection, kOwnLock };
  for (const Blocker blocker : {Blocker::kAnotherConnection, Blocker::kOwnLock}) {
    SCOPED_TRACE(blocker == Blocker::kAnotherConnection ? "another connection" : "own lock");
    std::optional<Database> other;
    std::optional<SharedDatabase::Lock> own;
    // BEGIN IMMEDIATE takes SQLite's write lock on the file, so the save waits inside SQLite for
    // its busy time. The other case holds the program's own SharedDatabase lock, so the save waits
    // before it reaches SQLite.
    if (blocker == Blocker::kAnotherConnection) {
      other.emplace(Database::open(path));
      other->exec("BEGIN IMMEDIATE");
    } else {
      own.emplace(state->db->lock());
    }
    std::atomic<bool> saved{false}, resized{false};
    std::atomic<bool> saved_first{false};
    table.handle_invoke("save_app_setting", {{"key", "glassOpacity"}, {"value", "0.5"}},
                        [&](CommandResult) { saved = true; });
    // The resize is sent after the save. If both waited in one queue, the resize would answer only
    // after the save, and saved_first would record that.
    table.handle_invoke("resize_pelora", {{"width", 190}, {"height", 34}}, [&](CommandResult r) {
      EXPECT_TRUE(r.ok) << r.error;
      saved_first = saved.load();
      resized = true;
    });
    EXPECT_TRUE(wait_for([&] { return resized.load(); }));
    EXPECT_FALSE(saved_first.load()) << "the resize waited for the save";
    // Lifting the blocker lets the save finish. Waiting for its answer keeps it from running into
    // the next round.
    if (other) other->exec("ROLLBACK");
    own.reset();
    EXPECT_TRUE(wait_for([&] { return saved.load(); }));
  }
  table.shutdown();
  std::filesystem::remove_all(dir);
}

TEST(CoreCommands, QuickSettingSavesEndOnTheLastValue) {
  const std::string dir = ::testing::TempDir() + "/quick-saves-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  auto state = std::make_shared<AppState>();
  Database db = Database::open(dir + "/peloryx.db");
  prepare_schema(db);
  seed_defaults(db);
  state->db = std::make_shared<SharedDatabase>(std::move(db));
  CommandTable table(state);
  Services services;
  Registry registry{table, services};
  install_core_commands(registry);
  for (int round = 0; round < 5; ++round) {
    std::atomic<int> answered{0};
    constexpr int kSaves = 40;
    {
      // Saves pile up behind a busy database, as behind a slow disk.
      auto busy = state->db->lock();
      for (int i = 1; i <= kSaves; ++i) {
        table.handle_invoke("save_app_setting",
                            {{"key", "glassOpacity"}, {"value", std::to_string(round * 100 + i)}},
                            [&](CommandResult r) {
                              EXPECT_TRUE(r.ok) << r.error;
                              ++answered;
                            });
      }
      // Keeps the lock 20 ms longer so the saves reach the workers and block before any can run.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(wait_for([&] { return answered.load() == kSaves; }));
    EXPECT_EQ(table.invoke_sync("get_app_settings", Json::object()).value["glassOpacity"],
              std::to_string(round * 100 + kSaves))
        << "round " << round;
  }
  table.shutdown();
  std::filesystem::remove_all(dir);
}

TEST(CoreCommands, SettingsStorageStatusAndExit) {
  auto state = memory_state();
  CommandTable table(state);
  Services services;
  std::vector<std::string> order;
  // Installed as the subsystems are: each stops before the ones beneath it,
  // and a failing stop stops none of the others.
  services.stops.push_back({[&](AppState&) { order.push_back("clipboard"); }, true});
  services.stops.push_back({[&](AppState&) { throw std::runtime_error("player gone"); }, true});
  services.stops.push_back({[&](AppState&) { order.push_back("sharing"); }});
  Registry registry{table, services};
  install_core_commands(registry);

  // A setting value must be a string: "75" is saved and the number 75 is refused.
  EXPECT_TRUE(table.invoke_sync("save_app_setting", {{"key", "glassOpacity"}, {"value", "75"}}).ok);
  EXPECT_FALSE(table.invoke_sync("save_app_setting", {{"key", "glassOpacity"}, {"value", 75}}).ok);
  const Json settings = table.invoke_sync("get_app_settings", Json::object()).value;
  // The test expects 29 keys from the seeded defaults, with glassOpacity now "75" and audioMuted
  // still at its default.
  EXPECT_EQ(settings.size(), 29u);
  EXPECT_EQ(settings["glassOpacity"], "75");
  EXPECT_EQ(settings["audioMuted"], "false");
  EXPECT_EQ(table.invoke_sync("get_storage_status", Json::object()).value, false);

  // exit_app answers null and runs the stops in reverse install order: sharing, then the player
  // stop, whose throw does not stop the rest, then clipboard.
  const auto exit = table.invoke_sync("exit_app", Json::object());
  EXPECT_TRUE(exit.ok);
  EXPECT_TRUE(exit.value.is_null());
  EXPECT_EQ(order, (std::vector<std::string>{"sharing", "clipboard"}));
  order.clear();
  // Runs only the stops marked true: the player stop throws again and clipboard still runs.
  handle_run_exit(*state, services);
  EXPECT_EQ(order, (std::vector<std::string>{"clipboard"})) << "only the stops marked to run again";
}

}  // namespace
}  // namespace peloryx::core
