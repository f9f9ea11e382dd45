// The clip through which a growing window shows the page's picture while it
// opens: from the shape the page grew from, centred at the top, out to the
// whole window, in the page's own time and easing. The window plays it once
// it has grown, so the web process paints the card once and every frame of
// the opening only masks that picture.
#pragma once

#include <optional>

#include "util/json.hpp"

namespace peloryx::shell {

struct OpeningClip {
  double from_width = 0, from_height = 0;
  double from_radius = 0, to_radius = 0;  // the bottom corners'
  double ms = 0;
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;  // the easing's control points
};

// A frame of the clip: the box and its bottom corners' radius.
struct ClipFrame {
  double x = 0, y = 0, width = 0, height = 0, radius = 0;
};

// The page's description of an opening, or nothing when it is missing or
// not a sane one (then the window grows without a clip).
std::optional<OpeningClip> parse_opening_clip(const Json& body);

// y of a CSS cubic-bezier(x1, y1, x2, y2) at x in [0, 1].
double cubic_bezier(double x1, double y1, double x2, double y2, double x);

// The clip `elapsed_ms` into the opening of a window of this size. It ends
// 1 px beyond the window's sides and bottom, so the ring drawn at the box's
// edge shows whole.
ClipFrame opening_clip_frame(const OpeningClip& clip, double window_width, double window_height,
                             double elapsed_ms);

}  // namespace peloryx::shell
