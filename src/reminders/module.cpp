#include "reminders/module.hpp"

#include <optional>
#include <thread>

#include "reminders/prayer_commands.hpp"
#include "reminders/scheduler.hpp"
#include "reminders/sound_commands.hpp"
#include "reminders/sound_playback.hpp"
#include "reminders/todo_commands.hpp"
#include "reminders/water_commands.hpp"

namespace peloryx::reminders {

void install(core::Registry& registry) {
  auto& commands = registry.commands;
  commands.bind("get_todos", get_todos_command);
  commands.bind("add_todo", add_todo_command);
  commands.bind("toggle_todo", toggle_todo_command);
  commands.bind("delete_todo", delete_todo_command);
  commands.bind("clear_done_todos", clear_done_todos_command);
  commands.bind("update_todo_date", update_todo_date_command);
  commands.bind("add_todo_focus_time", add_todo_focus_time_command);
  commands.bind("get_water", get_water_command);
  commands.bind("get_water_stats", get_water_stats_command);
  commands.bind("add_water", add_water_command);
  commands.bind("reset_water", reset_water_command);
  commands.bind("get_prayer_times", get_prayer_times_command);
  // Only this command gets an Unserved handler, so a lookup that waits too long for a worker fails
  // with the same message as a failed request.
  commands.bind("detect_location", detect_location_command, detect_location_unserved());
  commands.bind("play_sound", play_sound_command);
  commands.bind("stop_sound", stop_sound_command);

  registry.services.stops.push_back({[](core::AppState&) { stop_playback(); }, true});
  registry.services.background_tasks.push_back([](const core::SetupContext& context) {
    // One scheduler for the life of the process, started once.
    static std::optional<std::jthread> scheduler;
    // The function-local static keeps the jthread alive until static destruction, when jthread's
    // destructor requests a stop and joins. A context without state starts nothing, so a later
    // call can still start the scheduler.
    if (!scheduler && context.state) scheduler.emplace(start_scheduler(context.state->db));
  });
}

}  // namespace peloryx::reminders
