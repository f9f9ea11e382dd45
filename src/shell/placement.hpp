#pragma once
// Window size and place in physical pixels: the arithmetic of the setup
// step and of resize_pelora / get_monitors, apart from GTK so it can be
// checked with tables.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace peloryx::shell {

struct MonitorGeometry {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;            // physical, desktop coordinates
  uint32_t width = 0, height = 0;  // physical
  double scale = 1.0;
};

struct Placement {
  uint32_t width = 0, height = 0;
  int64_t x = 0, y = 0;
};

// logical × scale with the fraction dropped, clamped to the unsigned
// 32-bit range (negative and NaN give 0).
uint32_t to_physical_length(double logical, double scale);
// The same for offsets, clamped to the signed 32-bit range.
int32_t to_physical_offset(double logical, double scale);

// Centred horizontally on the monitor at its top edge, then shifted. The
// sums are taken in 64 bits: nothing wraps.
Placement place_top_centre(const MonitorGeometry& monitor, uint32_t width, uint32_t height,
                           int32_t dx, int32_t dy);

// Setup step: the first monitor at (0, 0), else the primary one, else none.
std::optional<size_t> choose_setup_monitor(const std::vector<MonitorGeometry>& monitors,
                                           std::optional<size_t> primary);

// resize_pelora: the monitor named `target` (unless empty or "auto"), else
// the primary one, else the first; none for an empty list.
std::optional<size_t> choose_target_monitor(const std::vector<MonitorGeometry>& monitors,
                                            std::optional<size_t> primary,
                                            const std::optional<std::string>& target);

// The get_monitors answer.
Json monitor_infos(const std::vector<MonitorGeometry>& monitors, std::optional<size_t> primary);

// Clamps for the windowing system (X11 keeps 16-bit geometry; lengths stop
// at 8192 so the web view never needs a gigantic surface).
int clamp_window_length(int64_t physical);
int clamp_window_position(int64_t physical);

}  // namespace peloryx::shell
