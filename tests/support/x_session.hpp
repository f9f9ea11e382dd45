#pragma once
// A virtual X display of the test's own (Xvfb picks a free number), an
// optional compositing manager on it, and small X tools run with a limit.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/dbus_rig.hpp"

namespace peloryx::testing {

class VirtualDisplay {
 public:
  // Starts `Xvfb -displayfd` with one screen of `width`x`height`; a white
  // root window makes transparent pixels of a composited window visible.
  VirtualDisplay(int width, int height);
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return !m_name.empty(); }
  const std::string& name() const { return m_name; }  // ":N"
  int width() const { return m_width; }
  int height() const { return m_height; }
  // The environment a client of this display needs.
  std::map<std::string, std::string> env() const { return {{"DISPLAY", m_name}}; }
  // Starts xcompmgr and waits until it holds the compositing selection.
  bool start_compositor();

 private:
  int m_width;
  int m_height;
  std::string m_name;
  ChildProcess m_server;
  ChildProcess m_compositor;
};

// The environment the real program runs in under `display`: X11, no
// accessibility bus, settings in memory, and every proxy pointing at a closed
// loopback port so lookups the page starts by itself stay on this machine.
std::map<std::string, std::string> program_env(const VirtualDisplay& display);

// Starts the real program with its output in `log_path`; it is ended with
// the test even when the test is killed.
ChildProcess start_logged_program(const std::map<std::string, std::string>& env,
                                  const std::string& log_path, const std::string& cpus = "");

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowGeometry&) const = default;
};
std::string to_string(const WindowGeometry& g);

// The visible top-level window named exactly `title`, if one is mapped.
std::optional<std::string> find_window(const VirtualDisplay& display, const std::string& title);
// Its position on the root window and its size.
std::optional<WindowGeometry> window_geometry(const VirtualDisplay& display,
                                              const std::string& window_id);

// Captures the root window and crops `area` out of it into `png_path`.
bool screenshot(const VirtualDisplay& display, const WindowGeometry& area,
                const std::string& png_path);
// Population standard deviation of the picture's grey levels (0..1): a flat
// picture answers close to 0; nothing when it cannot be read.
std::optional<double> picture_spread(const std::string& png_path);
// Mean grey level (0..1) of the picture's middle: the box between 20 % and
// 80 % of its width and 25 % and 75 % of its height.
std::optional<double> picture_middle_mean(const std::string& png_path);
// Share (0..1) of the picture's pixels for which the ImageMagick -fx
// expression `pixel_test` (over r, g, b in 0..1) holds.
std::optional<double> picture_share(const std::string& png_path, const std::string& pixel_test);

}  // namespace peloryx::testing
