/*
 * Checks the opening clip of a painted window. cubic_bezier must match the CSS timing curves.
 * parse_opening_clip reads the `opening` object and rejects any unreasonable field.
 * opening_clip_frame gives the clip rectangle at a moment in the animation. It starts from the old
 * shape at the top centre and grows past the window's edges.
 */
#include <gtest/gtest.h>

#include "shell/opening_clip.hpp"

using namespace peloryx;
using namespace peloryx::shell;

namespace {

// Starts from a valid description. A null field removes that key, and any other value replaces it,
// so each bad case changes exactly one thing.
Json opening(Json fields) {
  Json o = {{"fromWidth", 190}, {"fromHeight", 34}, {"fromRadius", 17},
            {"toRadius", 29},   {"ms", 280},        {"easing", {0.16, 1, 0.3, 1}}};
  for (auto& [k, v] : fields.items()) {
    if (v.is_null()) {
      o.erase(k);
    } else {
      o[k] = v;
    }
  }
  return {{"kind", "painted"}, {"width", 580}, {"height", 228}, {"opening", o}};
}

}  // namespace

TEST(OpeningClip, TheEasingIsTheCssCurve) {
  // Reference values of the CSS curves at these points.
  struct Case {
    // `x` is the time input and `y` is the expected output for the control points x1, y1, x2, y2.
    double x1, y1, x2, y2, x, y;
  } cases[] = {
      {0.25, 0.1, 0.25, 1, 0.5, 0.8024},  // ease
      {0.42, 0, 1, 1, 0.5, 0.3153},       // ease-in
      {0, 0, 1, 1, 0.3, 0.3},             // linear
      {0.16, 1, 0.3, 1, 0.0, 0.0},
      {0.16, 1, 0.3, 1, 1.0, 1.0},
      {0.16, 1, 0.3, 1, -0.5, 0.0},
      {0.16, 1, 0.3, 1, 2.0, 1.0},
  };
  // Inputs below 0 or above 1 are clamped, so -0.5 gives 0 and 2.0 gives 1.
  for (const auto& c : cases) {
    EXPECT_NEAR(cubic_bezier(c.x1, c.y1, c.x2, c.y2, c.x), c.y, 1e-3) << c.x1 << " " << c.x;
  }
  // The opening's curve rises fast and never passes its end.
  double last = 0;
  // Sampled every 0.01, the curve must never fall and never exceed 1.
  for (double x = 0; x <= 1; x += 0.01) {
    const double y = cubic_bezier(0.16, 1, 0.3, 1, x);
    EXPECT_GE(y, last);
    EXPECT_LE(y, 1.0);
    last = y;
  }
  EXPECT_GT(cubic_bezier(0.16, 1, 0.3, 1, 0.25), 0.8);
}

TEST(OpeningClip, GrowsFromTheOldShapeAtTheTopCentreToBeyondTheWindow) {
  // At time 0 the clip has the old 190 by 34 shape. It is centred in the 580-wide window, so x =
  // (580 - 190) / 2 = 195.
  const auto clip = parse_opening_clip(opening({}));
  ASSERT_TRUE(clip);
  const ClipFrame first = opening_clip_frame(*clip, 580, 228, 0);
  EXPECT_DOUBLE_EQ(first.x, 195);
  EXPECT_DOUBLE_EQ(first.y, 0);
  EXPECT_DOUBLE_EQ(first.width, 190);
  EXPECT_DOUBLE_EQ(first.height, 34);
  EXPECT_DOUBLE_EQ(first.radius, 17);
  double width = first.width, height = first.height;
  for (double ms = 20; ms < 280; ms += 20) {
    const ClipFrame f = opening_clip_frame(*clip, 580, 228, ms);
    EXPECT_DOUBLE_EQ(f.x + f.width / 2, 290) << ms;  // centred
    EXPECT_DOUBLE_EQ(f.y, 0) << ms;
    EXPECT_GE(f.width, width) << ms;
    EXPECT_GE(f.height, height) << ms;
    width = f.width;
    height = f.height;
  }
  // From 280 ms on, the clip covers x = -1 with width 582 and height 229. That reaches one pixel
  // past the left, right and bottom edges, with the final radius of 29.
  for (double ms : {280.0, 1000.0}) {
    const ClipFrame last = opening_clip_frame(*clip, 580, 228, ms);
    EXPECT_DOUBLE_EQ(last.x, -1);
    EXPECT_DOUBLE_EQ(last.width, 582);
    EXPECT_DOUBLE_EQ(last.height, 229);
    EXPECT_DOUBLE_EQ(last.radius, 29);
  }
  // An old shape larger than the window on one side starts at the window's.
  auto wide = *clip;
  // A from_width of 700 is wider than the 580 window, so it is clamped to 580.
  wide.from_width = 700;
  EXPECT_DOUBLE_EQ(opening_clip_frame(wide, 580, 228, 0).width, 580);
}

TEST(OpeningClip, AnUnsaneDescriptionOpensWithoutAClip) {
  EXPECT_FALSE(parse_opening_clip(Json{{"kind", "painted"}, {"width", 580}, {"height", 228}}));
  EXPECT_FALSE(parse_opening_clip(Json{{"opening", "soon"}}));
  // The cases fail the parse in different ways: a missing, zero or text duration; a negative size;
  // a huge radius; an easing with three values; an x control point of 1.5, outside 0 to 1; and a
  // text control point.
  const Json bad[] = {
      {{"ms", nullptr}},
      {{"ms", 0}},
      {{"ms", "280"}},
      {{"fromWidth", -5}},
      {{"toRadius", 1e9}},
      {{"easing", {0.16, 1, 0.3}}},
      {{"easing", {1.5, 1, 0.3, 1}}},
      {{"easing", {0.16, "1", 0.3, 1}}},
  };
  for (const auto& fields : bad) {
    EXPECT_FALSE(parse_opening_clip(opening(fields))) << fields.dump();
  }
}
