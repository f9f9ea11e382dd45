// Bodies of the commands that belong to the core itself.
#include "contract/command_args.hpp"
#include "core/autostart.hpp"
#include "core/errors.hpp"
#include "core/lifecycle.hpp"
#include "core/services.hpp"
#include "core/settings.hpp"

namespace peloryx::core {

// Each body reads its arguments only through the generated keys in arg::<command>, so a key that
// is not in the command's spec fails to compile.
void install_core_commands(Registry& registry) {
  auto& table = registry.commands;

  table.bind("save_app_setting", [](const CommandCall& call) -> Json {
    // The lock is held for the whole write. If write_setting throws partway through, releasing the
    // Lock rolls back any transaction it left open.
    auto db = call.app().db->lock();
    using namespace arg::save_app_setting;
    write_setting(*db, call.args.get(kKey), call.args.get(kValue));
    return nullptr;
  });

  table.bind("get_app_settings", [](const CommandCall& call) -> Json {
    SettingsMap map;
    {
      auto db = call.app().db->lock();
      map = load_settings_map(*db);
    }
    Json out = Json::object();
    for (auto& [key, value] : map) out[key] = value;
    return out;
  });

  table.bind("get_storage_status",
             [](const CommandCall& call) -> Json { return call.app().db_in_memory; });

  table.bind("is_autostart_enabled",
             [](const CommandCall&) -> Json { return is_autostart_enabled(); });

  table.bind("set_autostart", [](const CommandCall& call) -> Json {
    return set_autostart(call.args.get(arg::set_autostart::kEnabled));
  });

  Services* services = &registry.services;
  // Captures a raw pointer to registry.services rather than a copy, so registry must still be
  // alive whenever exit_app runs.
  table.bind("exit_app", [services](const CommandCall& call) -> Json {
    exit_app(call.app(), *services, 0);
    return nullptr;
  });
}

}  // namespace peloryx::core
