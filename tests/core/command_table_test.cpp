#include "core/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/errors.hpp"
#include "core/lifecycle.hpp"
#include "core/schema.hpp"
#include "core/services.hpp"
#include "core/settings.hpp"
#include "sharing/sharing_state.hpp"

namespace peloryx::core {
namespace {

std::shared_ptr<AppState> memory_state() {
  auto state = std::make_shared<AppState>();
  Database db = Database::open_in_memory();
  prepare_schema(db);
  seed_defaults(db);
  state->db = std::make_shared<SharedDatabase>(std::move(db));
  state->sharing = sharing::make_sharing_state();
  return state;
}

TEST(CommandTable, AgreesWithTheSharedCommandList) {
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/commands.json");
  const Json list = Json::parse(in)["commands"];
  ASSERT_EQ(list.size(), 51u);
  ASSERT_EQ(command_specs().size(), 51u);
  const char* types[] = {"string", "bool", "u8", "u16", "u32", "u64", "i32", "i64", "f64"};
  const char* modes[] = {"inCall", "task", "blocking"};
  for (size_t i = 0; i < list.size(); ++i) {
    const CommandSpec& spec = command_specs()[i];
    EXPECT_EQ(list[i]["name"], spec.name);
    EXPECT_EQ(list[i]["mode"], modes[static_cast<int>(spec.mode)]) << spec.name;
    EXPECT_EQ(list[i]["state"], spec.needs_state) << spec.name;
    ASSERT_EQ(list[i]["args"].size(), spec.args.size()) << spec.name;
    for (size_t a = 0; a < spec.args.size(); ++a) {
      EXPECT_EQ(list[i]["args"][a]["key"], spec.args[a].key) << spec.name;
      EXPECT_EQ(list[i]["args"][a]["type"], types[static_cast<int>(spec.args[a].type)]) << spec.name;
      EXPECT_EQ(list[i]["args"][a]["optional"], spec.args[a].optional) << spec.name;
    }
  }
  size_t in_call = 0;
  for (const auto& spec : command_specs()) in_call += spec.mode == Mode::InCall;
  EXPECT_EQ(in_call, 7u);
}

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
  for (const auto& c : cases) {
    const CommandSpec* spec = find_command_spec(c.command);
    ASSERT_NE(spec, nullptr) << c.command;
    const auto error = check_args(*spec, c.args);
    EXPECT_EQ(!error.has_value(), c.ok) << c.command << " " << c.args.dump() << " -> " << error.value_or("ok");
    if (error) {
      EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
      EXPECT_NE(error->find(c.command), std::string::npos) << *error;
    }
  }
}

TEST(CommandTable, MatchesNamesExactly) {
  CommandTable table(memory_state());
  for (const char* name : {"Exit_app", "exit_app ", "exit_ap", "add_todo_focus", "", "get_todosx"}) {
    EXPECT_FALSE(table.handle_invoke(name, Json::object(), [](CommandResult) { FAIL() << "answered"; }))
        << name;
    EXPECT_EQ(table.invoke_sync(name, Json::object()).error, "Command " + std::string(name) + " not found");
  }
}

TEST(CommandTable, BodiesAnswerOnceWithTheirValueOrTheirError) {
  CommandTable table(memory_state());
  table.bind("get_water", [](const CommandCall&) -> Json { return 750; });
  table.bind("get_todos", [](const CommandCall&) -> Json { throw CommandError("Gagal memuat tugas"); });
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
  EXPECT_EQ(table.invoke_sync("get_todos", nullptr).error, "Gagal memuat tugas");
  const auto failed = table.invoke_sync("delete_todo", {{"id", 1}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "no such table: no_such_table");
  EXPECT_EQ(table.invoke_sync("get_water_stats", Json::object()).value, 0) << "the half-done write was rolled back";
  const auto unbound = table.invoke_sync("get_shelf_items", Json::object());
  EXPECT_FALSE(unbound.ok);
  EXPECT_NE(unbound.error.find("get_shelf_items"), std::string::npos);

  // Many calls at once, each answered exactly once.
  std::atomic<int> answers{0};
  for (int i = 0; i < 200; ++i) {
    table.handle_invoke("get_water", Json::object(), [&](CommandResult r) {
      EXPECT_EQ(r.value, 750);
      ++answers;
    });
  }
  table.shutdown();
  EXPECT_EQ(answers.load(), 200);
  bool refused = false;
  EXPECT_TRUE(table.handle_invoke("get_water", Json::object(), [&](CommandResult r) { refused = !r.ok; }));
  EXPECT_TRUE(refused) << "a call after shutdown is still answered";
}

TEST(CoreCommands, SettingsStorageStatusAndExit) {
  auto state = memory_state();
  CommandTable table(state);
  Services services;
  std::vector<std::string> order;
  services.shutdown_sharing_server = [&](AppState&) { order.push_back("sharing"); };
  services.stop_clipboard_watcher = [&] { order.push_back("clipboard"); };
  services.stop_playback = [&] { throw std::runtime_error("player gone"); };
  Registry registry{table, services};
  install_core_commands(registry);

  EXPECT_TRUE(table.invoke_sync("save_app_setting", {{"key", "glassOpacity"}, {"value", "75"}}).ok);
  EXPECT_FALSE(table.invoke_sync("save_app_setting", {{"key", "glassOpacity"}, {"value", 75}}).ok);
  const Json settings = table.invoke_sync("get_app_settings", Json::object()).value;
  EXPECT_EQ(settings.size(), 29u);
  EXPECT_EQ(settings["glassOpacity"], "75");
  EXPECT_EQ(settings["audioMuted"], "false");
  EXPECT_EQ(table.invoke_sync("get_storage_status", Json::object()).value, false);

  const auto exit = table.invoke_sync("exit_app", Json::object());
  EXPECT_TRUE(exit.ok);
  EXPECT_TRUE(exit.value.is_null());
  EXPECT_EQ(order, (std::vector<std::string>{"sharing", "clipboard"}));
}

}  // namespace
}  // namespace peloryx::core
