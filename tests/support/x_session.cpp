/*
 * Runs a private Xvfb server for tests and drives X tools against it. The VirtualDisplay
 * constructor learns the display number through a pipe that Xvfb writes to, and env() then points
 * every later xdotool, xcompmgr and import call at that server. The convert calls on saved
 * pictures run without it. A screenshot is a root capture followed by a crop, and ImageMagick
 * measurements of the result are read back as numbers. The query helpers answer nullopt or false
 * when a tool exits non-zero or its output does not parse.
 */
#include "support/x_session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>

#include "support/build_paths.hpp"
#include "util/numbers.hpp"

namespace peloryx::testing {
namespace {

// Children of a test are started through `setpriv --pdeathsig TERM` as well,
// so that a test killed by its time limit leaves none of them behind.

// Reads lines "KEY=VALUE" into a map.
std::map<std::string, std::string> shell_pairs(const std::string& text) {
  // Splits at the first '=', so values may hold '='; lines without one are skipped, and a repeated
  // key keeps its last value.
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// A missing key and an unparsable value both give nullopt; the 64-bit result is narrowed to int.
std::optional<int> to_int(const std::map<std::string, std::string>& pairs, const std::string& key) {
  auto it = pairs.find(key);
  if (it == pairs.end()) return std::nullopt;
  auto v = util::parse_int64(it->second);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

// Converting to grey first gives the fx expression one channel; the printed number comes back in
// r.out.
std::optional<double> picture_number(const std::string& png_path, const char* expression) {
  auto r = run_capture({"convert", png_path, "-colorspace", "Gray", "-format", expression, "info:"},
                       {}, 20s);
  if (r.status != 0) return std::nullopt;
  return util::parse_double(r.out);
}

}  // namespace

VirtualDisplay::VirtualDisplay(int width, int height) : m_width(width), m_height(height) {
  int fds[2];
  // If the pipe cannot be made, m_name stays empty and ok() reports false. The read end is closed
  // on exec so that children do not inherit it.
  if (::pipe(fds) != 0) return;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // For example, 800 by 600 gives "800x600x24", a screen of depth 24.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  m_server =
      ChildProcess({"setpriv", "--pdeathsig", "TERM", "Xvfb", "-displayfd", std::to_string(fds[1]),
                    "-screen", "0", screen, "-nolisten", "tcp", "-wr", "-noreset"},
                   {}, true);
  ::close(fds[1]);
  // The parent's write end is closed before this, so read sees end of file if Xvfb exits without
  // writing.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Xvfb's GLX loads Mesa, whose first start moves a thread onto every
  // processor of the machine in turn: on a machine busy on all of them that
  // alone took over 20 s. It writes the number once it accepts clients.
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    // The 200 ms timeout rechecks the deadline even when nothing arrives; a poll error just
    // retries.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    // End of file or a read error ends the wait with m_name still empty.
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') {
      // The digits build up one byte at a time, so "12\n" gives ":12"; a bare newline leaves the
      // display unusable.
      if (!number.empty()) m_name = ":" + number;
      break;
    }
    number += c;
  }
  ::close(fds[0]);
}

bool VirtualDisplay::start_compositor() {
  // Given this display's environment, so it attaches to this server.
  m_compositor = ChildProcess({"setpriv", "--pdeathsig", "TERM", "xcompmgr"}, env(), true);
  // xcompmgr names the window that holds the compositing selection after itself.
  return eventually(
      [&] {
        // Each search is limited to 30 s, and the whole wait to 60 s.
        return run_capture({"xdotool", "search", "--name", "^xcompmgr$"}, env(), 30s).status == 0;
      },
      60s);
}

// Formats as WIDTHxHEIGHT+X+Y, for example 200x100+10+20.
std::string to_string(const WindowGeometry& g) {
  return std::to_string(g.width) + "x" + std::to_string(g.height) + "+" + std::to_string(g.x) +
         "+" + std::to_string(g.y);
}

std::optional<std::string> find_window(const VirtualDisplay& display, const std::string& title) {
  // The anchors make only an exact title match, but the title is still read as a pattern.
  auto r = run_capture({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                       display.env(), 30s);
  if (r.status != 0) return std::nullopt;
  std::istringstream in(r.out);
  std::string id;
  // When several windows match, only the first id printed is taken.
  if (!(in >> id)) return std::nullopt;
  return id;
}

std::optional<WindowGeometry> window_geometry(const VirtualDisplay& display,
                                              const std::string& window_id) {
  auto r = run_capture({"xdotool", "getwindowgeometry", "--shell", window_id}, display.env(), 30s);
  if (r.status != 0) return std::nullopt;
  const auto pairs = shell_pairs(r.out);
  auto x = to_int(pairs, "X"), y = to_int(pairs, "Y"), w = to_int(pairs, "WIDTH"),
       h = to_int(pairs, "HEIGHT");
  // All four values must parse, or the answer is nothing.
  if (!x || !y || !w || !h) return std::nullopt;
  return WindowGeometry{*x, *y, *w, *h};
}

bool screenshot(const VirtualDisplay& display, const WindowGeometry& area,
                const std::string& png_path) {
  // The full capture goes beside the target; once it exists, it is removed whether or not the crop
  // worked.
  const std::string full = png_path + ".root.png";
  if (run_capture({"import", "-window", "root", full}, display.env(), 30s).status != 0)
    return false;
  const std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                           std::to_string(area.x) + "+" + std::to_string(area.y);
  // +repage drops the crop's offset from the saved picture.
  const bool ok =
      run_capture({"convert", full, "-crop", crop, "+repage", png_path}, {}, 30s).status == 0;
  ::unlink(full.c_str());
  return ok;
}

std::optional<double> picture_spread(const std::string& png_path) {
  return picture_number(png_path, "%[fx:standard_deviation]");
}

std::optional<double> picture_middle_mean(const std::string& png_path) {
  auto r = run_capture({"convert", png_path, "-gravity", "center", "-crop", "60%x50%+0+0",
                        "+repage", "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"},
                       {}, 20s);
  if (r.status != 0) return std::nullopt;
  return util::parse_double(r.out);
}

std::optional<double> picture_share(const std::string& png_path, const std::string& pixel_test) {
  // -fx replaces each pixel with the test's value, so the mean is the share where a 0/1 test
  // holds: 30 true pixels out of 100 give 0.3.
  auto r = run_capture({"convert", png_path, "-fx", pixel_test, "-format", "%[fx:mean]", "info:"},
                       {}, 30s);
  if (r.status != 0) return std::nullopt;
  return util::parse_double(r.out);
}

std::map<std::string, std::string> program_env(const VirtualDisplay& display) {
  auto env = display.env();
  env["NO_AT_BRIDGE"] = "1";
  env["GDK_BACKEND"] = "x11";
  env["GSETTINGS_BACKEND"] = "memory";
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    env[name] = "http://127.0.0.1:9";
  }
  // Empty lists exempt no host from the proxy settings above.
  env["no_proxy"] = "";
  env["NO_PROXY"] = "";
  return env;
}

ChildProcess start_logged_program(const std::map<std::string, std::string>& env,
                                  const std::string& log_path, const std::string& cpus) {
  // setpriv comes first; taskset and the shell each replace themselves through exec, so the death
  // signal stays with the final program.
  std::vector<std::string> argv{"setpriv", "--pdeathsig", "TERM"};
  // An empty cpus string means no pinning.
  if (!cpus.empty()) argv.insert(argv.end(), {"taskset", "-c", cpus});
  // $0 and $1 are passed as arguments, so the shell never parses the path or the log name; exec
  // makes the program replace the shell.
  argv.insert(argv.end(), {"sh", "-c", "exec \"$0\" >\"$1\" 2>&1", PELORYX_BINARY, log_path});
  return ChildProcess(argv, env, true);
}

}  // namespace peloryx::testing
