#pragma once
// The water log: today's drinks since local midnight, by hour.
#include <array>
#include <cstdint>
#include <ctime>

#include "core/command_table.hpp"
#include "core/database.hpp"

namespace peloryx::reminders {

struct WaterStats {
  uint32_t today_ml = 0;
  std::array<uint32_t, 15>
      hourly_bars{};  // 08:00 to 22:00; earlier and later drinks in the end bars
};

Json to_json(const WaterStats& stats);

// The first instant of the local day that `now` falls on, with the time
// zone's rules (also on days with a daylight-saving change).
int64_t start_of_local_day(std::time_t now);

// Today's drinks from `start` on; never fails (a failing read gives what
// was summed so far).
WaterStats query_water_stats(core::Database& db, int64_t start);

Json get_water_command(const core::CommandCall& call);
Json get_water_stats_command(const core::CommandCall& call);
Json add_water_command(const core::CommandCall& call);
Json reset_water_command(const core::CommandCall& call);

}  // namespace peloryx::reminders
