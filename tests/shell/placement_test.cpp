/*
 * Checks the conversion of logical sizes and offsets to physical pixels, top-centre placement on a
 * monitor, and clamping to window-system ranges. Conversions saturate rather than wrap, placement
 * works in 64-bit coordinates, and the clamps narrow the result afterwards. Monitor choice and the
 * JSON list of monitors are checked against primary indexes, names and mirrored geometry.
 */
#include <gtest/gtest.h>

#include <limits>

#include "shell/placement.hpp"

using namespace peloryx::shell;

// Traced for B: 190 × 2 = 380 wide, (2560 − 380) / 2 = 1090, plus the origin 1920 and the offset
// 10 × 2 gives 3030. D and E show a window wider than its monitor centring to a negative offset,
// e.g. (500 − 540) / 2 + 100 = 80; F shows 802.5 landing on 802.
TEST(Placement, SizesAndPlacesInPhysicalPixels) {
  struct Case {
    MonitorGeometry m;
    double w, h, dx, dy;
    uint32_t ew, eh;
    int64_t ex, ey;
  } cases[] = {
      {{"A", 0, 0, 2560, 1440, 1.5}, 540, 50, 0, 0, 810, 75, 875, 0},
      {{"B", 1920, 0, 2560, 1440, 2}, 190, 34, 10, 4, 380, 68, 3030, 8},
      {{"C", 0, 0, 3840, 2160, 2}, 540, 50, 0, 0, 1080, 100, 1380, 0},
      {{"D", 100, 0, 500, 400, 1}, 540, 50, 0, 0, 540, 50, 80, 0},
      {{"E", 0, 0, 1920, 1080, 1}, 2000, 50, 0, 0, 2000, 50, -40, 0},
      {{"F", 0, 0, 1920, 1080, 1.5}, 210, 34, 0, -10, 315, 51, 802, -15},
      {{"G", 0, 0, 1920, 1080, 1}, 2000, 50, 0, 0, 2000, 50, -40, 0},
      {{"H", 1920, 0, 1920, 1080, 1}, 540, 50, 0, 0, 540, 50, 2610, 0},
  };
  for (const auto& c : cases) {
    // The monitor name is optional; every case here sets one.
    SCOPED_TRACE(*c.m.name);
    const Placement p = place_top_centre(
        c.m, to_physical_length(c.w, c.m.scale), to_physical_length(c.h, c.m.scale),
        to_physical_offset(c.dx, c.m.scale), to_physical_offset(c.dy, c.m.scale));
    EXPECT_EQ(p.width, c.ew);
    EXPECT_EQ(p.height, c.eh);
    EXPECT_EQ(p.x, c.ex);
    EXPECT_EQ(p.y, c.ey);
  }
}

// Negative and NaN lengths become 0, and lengths and offsets saturate at the 32-bit limits instead
// of wrapping.
TEST(Placement, HugeAndNegativeInputsNeitherWrapNorOverflow) {
  EXPECT_EQ(to_physical_length(-5, 1), 0u);
  EXPECT_EQ(to_physical_length(4294967295.0, 2), 4294967295u);
  EXPECT_EQ(to_physical_length(std::numeric_limits<double>::quiet_NaN(), 1), 0u);
  EXPECT_EQ(to_physical_offset(-2147483648.0, 2), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(to_physical_offset(2147483647.0, 3), std::numeric_limits<int32_t>::max());
  const MonitorGeometry m{"M",
                          std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::min(),
                          4294967295u,
                          10,
                          1};
  // Adding the largest offset to a monitor at the largest x must stay positive, which needs more
  // than 32 bits.
  const Placement p = place_top_centre(m, 0, 0, std::numeric_limits<int32_t>::max(),
                                       std::numeric_limits<int32_t>::min());
  EXPECT_GT(p.x, 0);  // no 32-bit wrap
  EXPECT_LT(p.y, 0);
  // Positions clamp to [-32768, 32767] and lengths to [1, 8192].
  EXPECT_EQ(clamp_window_position(p.x), 32767);
  EXPECT_EQ(clamp_window_position(p.y), -32768);
  EXPECT_EQ(clamp_window_length(0), 1);
  EXPECT_EQ(clamp_window_length(4294967295LL), 8192);
}

TEST(Placement, ChoosesTheMonitor) {
  const std::vector<MonitorGeometry> two{{"LEFT", -1920, 0, 1920, 1080, 1},
                                         {"RIGHT", 0, 0, 2560, 1440, 1}};
  // The monitor at the origin wins over the given primary; a lone offset monitor is used only when
  // it is the primary.
  EXPECT_EQ(choose_setup_monitor(two, 0), 1u);  // the one at (0, 0), primary or not
  const std::vector<MonitorGeometry> offset{{"X", 1920, 0, 1920, 1080, 1}};
  EXPECT_EQ(choose_setup_monitor(offset, 0), 0u);
  EXPECT_EQ(choose_setup_monitor(offset, std::nullopt), std::nullopt);
  EXPECT_EQ(choose_setup_monitor({}, std::nullopt), std::nullopt);

  const std::vector<MonitorGeometry> named{
      {std::nullopt, 0, 0, 10, 10, 1}, {"A", 10, 0, 10, 10, 1}, {"AUTO", 20, 0, 10, 10, 1}};
  // "auto", an empty name or no name select the primary; a name matches exactly and
  // case-sensitively, so "AUTO" picks index 2.
  EXPECT_EQ(choose_target_monitor(named, 1, std::string("auto")), 1u);
  EXPECT_EQ(choose_target_monitor(named, 1, std::string("")), 1u);
  EXPECT_EQ(choose_target_monitor(named, 1, std::nullopt), 1u);
  EXPECT_EQ(choose_target_monitor(named, 1, std::string("AUTO")), 2u);
  // An unknown name falls back to the primary, or to the first monitor when there is no primary.
  EXPECT_EQ(choose_target_monitor(named, 0, std::string("gone")), 0u);
  EXPECT_EQ(choose_target_monitor(named, std::nullopt, std::string("gone")), 0u);
  EXPECT_EQ(choose_target_monitor({}, std::nullopt, std::nullopt), std::nullopt);

  const std::vector<MonitorGeometry> mirrored{
      {"A", 0, 0, 10, 10, 1}, {std::nullopt, 0, 0, 10, 10, 1}, {"C", 5, 0, 1, 1, 1}};
  // A nameless monitor is listed as "Unknown Monitor", and one with the primary's origin and size
  // is also marked primary.
  const auto infos = monitor_infos(mirrored, 0);
  EXPECT_EQ(
      infos.dump(),
      R"([{"name":"A","width":10,"height":10,"is_primary":true},{"name":"Unknown Monitor","width":10,"height":10,"is_primary":true},{"name":"C","width":1,"height":1,"is_primary":false}])");
  EXPECT_EQ(monitor_infos(mirrored, std::nullopt)[0]["is_primary"], false);
}
