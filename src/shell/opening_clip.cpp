/*
 * Parses the page's description of an opening and computes each frame of its clip.
 * parse_opening_clip reads the "opening" object's numbers and rejects the whole description when
 * any is missing, non-finite or out of range. opening_clip_frame maps elapsed time through
 * cubic_bezier to a progress p, then interpolates the insets and the corner radius by p.
 */
#include "shell/opening_clip.hpp"

#include <algorithm>
#include <cmath>

namespace peloryx::shell {
namespace {

bool sane(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

double number(const Json& o, const char* key) {
  const auto it = o.find(key);
  // A missing or non-numeric key gives NaN, which sane then rejects.
  return it != o.end() && it->is_number() ? it->get<double>() : NAN;
}

}  // namespace

std::optional<OpeningClip> parse_opening_clip(const Json& body) {
  const auto it = body.find("opening");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  const Json& o = *it;
  OpeningClip c;
  c.from_width = number(o, "fromWidth");
  c.from_height = number(o, "fromHeight");
  c.from_radius = number(o, "fromRadius");
  c.to_radius = number(o, "toRadius");
  c.ms = number(o, "ms");
  const auto easing = o.find("easing");
  if (easing == o.end() || !easing->is_array() || easing->size() != 4) return std::nullopt;
  for (const auto& v : *easing) {
    if (!v.is_number()) return std::nullopt;
  }
  c.x1 = (*easing)[0].get<double>();
  c.y1 = (*easing)[1].get<double>();
  c.x2 = (*easing)[2].get<double>();
  c.y2 = (*easing)[3].get<double>();
  constexpr double kLength = 1e5;
  if (!sane(c.from_width, 0, kLength) || !sane(c.from_height, 0, kLength) ||
      !sane(c.from_radius, 0, kLength) || !sane(c.to_radius, 0, kLength) || !sane(c.ms, 1, 10000) ||
      !sane(c.x1, 0, 1) || !sane(c.x2, 0, 1) || !sane(c.y1, -10, 10) || !sane(c.y2, -10, 10)) {
    return std::nullopt;
  }
  return c;
}

double cubic_bezier(double x1, double y1, double x2, double y2, double x) {
  if (x <= 0) return 0;
  if (x >= 1) return 1;
  // x(t) rises monotonically for control points' x in [0, 1]: bisect it.
  const auto at = [](double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
  };
  double lo = 0, hi = 1, t = x;
  // Each step halves the bracket around the t whose x(t) equals x; 40 steps leave an interval of
  // 2^-40.
  for (int i = 0; i < 40; ++i) {
    t = (lo + hi) / 2;
    if (at(x1, x2, t) < x) {
      lo = t;
    } else {
      hi = t;
    }
  }
  return at(y1, y2, t);
}

ClipFrame opening_clip_frame(const OpeningClip& clip, double window_width, double window_height,
                             double elapsed_ms) {
  const double p =
      cubic_bezier(clip.x1, clip.y1, clip.x2, clip.y2, std::clamp(elapsed_ms / clip.ms, 0.0, 1.0));
  // The old shape is capped at the window's size, so the insets start at zero or above.
  const double from_w = std::min(clip.from_width, window_width);
  const double from_h = std::min(clip.from_height, window_height);
  // The sides' and the bottom's insets, from the old shape's to 1 px outside.
  const double side = (window_width - from_w) / 2 * (1 - p) - p;
  const double bottom = (window_height - from_h) * (1 - p) - p;
  ClipFrame f;
  f.x = side;
  f.y = 0;
  f.width = window_width - 2 * side;
  f.height = window_height - bottom;
  // The radius moves linearly with p, so it overshoots along with the curve.
  f.radius = clip.from_radius + (clip.to_radius - clip.from_radius) * p;
  return f;
}

}  // namespace peloryx::shell
