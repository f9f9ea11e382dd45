/*
 * Pure geometry for the window. Logical lengths become clamped physical integers, the window is
 * centred at a monitor's top edge, monitors are chosen by origin, name or primary index, and the
 * get_monitors list is built. Nothing is kept between calls, and an out-of-range primary index
 * counts as no primary.
 */
#include "shell/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "contract/records.hpp"

namespace peloryx::shell {
namespace {

template <class T>
T truncate_clamped(double value) {
  // Truncates toward zero before clamping: for uint32_t, -3.7 gives 0 and 1e10 gives the maximum;
  // for int32_t, -2.5 gives -2.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

}  // namespace

uint32_t to_physical_length(double logical, double scale) {
  return truncate_clamped<uint32_t>(logical * scale);
}

int32_t to_physical_offset(double logical, double scale) {
  return truncate_clamped<int32_t>(logical * scale);
}

Placement place_top_centre(const MonitorGeometry& monitor, uint32_t width, uint32_t height,
                           int32_t dx, int32_t dy) {
  Placement p;
  p.width = width;
  p.height = height;
  const int64_t spare = static_cast<int64_t>(monitor.width) - static_cast<int64_t>(width);
  // A window wider than its monitor gives a negative spare: a monitor of 1920 and a window of 2021
  // give -101, halved to -50, so the window overhangs both edges.
  p.x = static_cast<int64_t>(monitor.x) + spare / 2 + dx;  // division rounds toward zero
  p.y = static_cast<int64_t>(monitor.y) + dy;
  return p;
}

std::optional<size_t> choose_setup_monitor(const std::vector<MonitorGeometry>& monitors,
                                           std::optional<size_t> primary) {
  for (size_t i = 0; i < monitors.size(); ++i) {
    // The first monitor at the origin wins, even over the primary one.
    if (monitors[i].x == 0 && monitors[i].y == 0) return i;
  }
  if (primary && *primary < monitors.size()) return primary;
  return std::nullopt;
}

std::optional<size_t> choose_target_monitor(const std::vector<MonitorGeometry>& monitors,
                                            std::optional<size_t> primary,
                                            const std::optional<std::string>& target) {
  if (monitors.empty()) return std::nullopt;
  if (target && !target->empty() && *target != "auto") {
    for (size_t i = 0; i < monitors.size(); ++i) {
      // Names match exactly; with duplicates the first wins, and no match falls through to the
      // primary monitor or the first one.
      if (monitors[i].name && *monitors[i].name == *target) return i;
    }
  }
  if (primary && *primary < monitors.size()) return primary;
  return 0;
}

Json monitor_infos(const std::vector<MonitorGeometry>& monitors, std::optional<size_t> primary) {
  namespace keys = core::record::monitor_info;
  Json list = Json::array();
  const MonitorGeometry* p =
      (primary && *primary < monitors.size()) ? &monitors[*primary] : nullptr;
  for (const auto& m : monitors) {
    Json info;
    info[keys::kName] = m.name.value_or("Unknown Monitor");
    info[keys::kWidth] = m.width;
    info[keys::kHeight] = m.height;
    // Primary is found by position, so any monitor that shares the primary's origin is marked
    // primary too.
    info[keys::kIsPrimary] = p != nullptr && p->x == m.x && p->y == m.y;
    list.push_back(std::move(info));
  }
  return list;
}

// 8192: larger than any real notch, small enough that the web view's
// backing surface stays allocatable.
int clamp_window_length(int64_t physical) {
  // At least 1, so a zero or negative length still gives a window.
  return static_cast<int>(std::clamp<int64_t>(physical, 1, 8192));
}

int clamp_window_position(int64_t physical) {
  return static_cast<int>(std::clamp<int64_t>(physical, -32768, 32767));
}

}  // namespace peloryx::shell
