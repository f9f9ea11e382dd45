// The real program in a real window: its own X display (with a compositing
// manager), its own session bus and home, driven by pointer moves and desktop
// notifications from outside, observed through the X server and its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include <sched.h>
#include <signal.h>

#include "core/database.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "reminders/prayer_times.hpp"
#include "support/build_paths.hpp"
#include "util/json.hpp"
#include "real_program.hpp"
#include "top_band.hpp"

namespace peloryx::testing {
namespace {

// Top-centre placement of a window of the given size.
WindowGeometry top_centre(int width, int height) {
  return {(kScreenWidth - width) / 2, 0, width, height};
}

const WindowGeometry kSetup = top_centre(540, 50);
const WindowGeometry kIdle = top_centre(190, 34);
const WindowGeometry kExpanded = top_centre(580, 228);
const WindowGeometry kAlert = top_centre(340, 56);
// What the card's drawing may leave out at its edges (its soft rim).
constexpr int kCardMargin = 6;

// The program's web process: its child whose command name (cut to 15
// characters by the kernel) is WebKit's web process.
std::optional<pid_t> web_process_of(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path().string() + "/stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
      continue;
    const std::string comm = stat.substr(open + 1, close - open - 1);
    const pid_t ppid = std::atoi(stat.c_str() + stat.find(' ', close + 3) + 1);
    if (ppid == parent && comm.rfind("WebKitWebProces", 0) == 0) return std::stoi(name);
  }
  return std::nullopt;
}

// Grey-level spread above which a picture is more than one flat colour.
constexpr double kMinSpread = 0.05;
// The card is dark: the middle of a picture of it is darker than this.
constexpr double kMaxMiddle = 0.35;
// The shelf tab's accent is a cyan blue (green well above red); the tab a
// hover opens (music) has a violet one. Share of accent pixels that marks
// the shelf.
const char* const kShelfAccent = "(g-r)>0.2";
constexpr double kShelfAccentShare = 0.002;

class ProgramWindow : public RealProgramTest {
 protected:
  // Starts the program with its page's console in the output.
  // The growth trace shows in the output of a test that fails.
  void start_program() {
    RealProgramTest::start_program({{"PELORYX_WEB_CONSOLE", "1"}, {"PELORYX_BENCH_TRACE", "1"}});
  }

  // Polls the window's geometry until it equals `expected`; every geometry
  // seen on the way is appended to `seen` when given.
  bool settles_at(const WindowGeometry& expected, std::chrono::milliseconds limit,
                  std::vector<WindowGeometry>* seen = nullptr) {
    return eventually(
        [&] {
          auto g = geometry();
          if (g && seen && (seen->empty() || !(seen->back() == *g))) seen->push_back(*g);
          return g && *g == expected;
        },
        limit);
  }

  void move_pointer(int x, int y) {
    ASSERT_EQ(
        run_program({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}, display.env()),
        0);
  }

  void press(const char* action) {
    ASSERT_EQ(run_program({"xdotool", action, "1"}, display.env()), 0);
  }

  std::string shot_path(const std::string& name) const {
    return home.root() + "/shots/" + name + ".png";
  }

  // Screenshot of `area` into the test's folder (and into PELORYX_SHOT_DIR
  // when set, for looking at while developing).
  std::string shoot(const std::string& name, const WindowGeometry& area) {
    std::filesystem::create_directories(home.root() + "/shots");
    const std::string path = shot_path(name);
    EXPECT_TRUE(screenshot(display, area, path)) << name;
    if (const char* keep = std::getenv("PELORYX_SHOT_DIR")) {
      std::error_code ec;
      std::filesystem::copy_file(path, std::string(keep) + "/" + name + ".png",
                                 std::filesystem::copy_options::overwrite_existing, ec);
    }
    return path;
  }

  // Takes screenshots of `area` until one shows the dark card filling it
  // with something drawn on it (software rendering paints a while after a
  // resize, and the page animates its changes).
  // Stops early once `still_shown` turns false.
  ::testing::AssertionResult shows_content(const std::string& name, const WindowGeometry& area,
                                           std::chrono::milliseconds limit = 30s,
                                           const std::function<bool()>& still_shown = nullptr) {
    double spread = 0, middle = 1;
    int shots = 0;
    bool gone = false;
    const bool ok = eventually(
        [&] {
          if (still_shown && !still_shown()) return gone = true;
          const std::string path = shoot(name, area);
          ++shots;
          spread = picture_spread(path).value_or(0);
          middle = picture_middle_mean(path).value_or(1);
          return spread > kMinSpread && middle < kMaxMiddle;
        },
        limit);
    if (ok && !gone) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << name << (gone ? " (gone before it showed)" : "") << ": " << shots
           << " shots, the last with spread " << spread << " and middle " << middle;
  }

  // The program's own database file, read as another process would.
  std::string database_path() const { return home.data_dir() + "/peloryx.db"; }

  std::vector<std::string> shelf_paths() {
    std::vector<std::string> paths;
    if (!std::filesystem::exists(database_path())) return paths;
    try {
      auto db = core::Database::open(database_path());
      auto st = db.prepare("SELECT path FROM shelf_items ORDER BY id");
      while (st.step()) paths.push_back(st.get_text(0));
    } catch (const std::exception&) {
    }
    return paths;
  }

  // What the page reports it has drawn: one line per change of state, tab
  // or window size, written after the frame that shows it.
  struct Drawn {
    std::string state, tab;
    int width = 0, height = 0;
    int shelf_items = 0;
    int64_t at = 0;      // the page's clock, milliseconds
    std::string glance;  // the collapsed strip's words; empty while it is not shown
  };
  std::vector<Drawn> drawn() {
    std::vector<Drawn> out;
    const std::string text = output();
    const std::string prefix = "PELORYX_DRAWN ";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const size_t end = text.find('\n', at);
      try {
        const Json j = Json::parse(text.substr(at + prefix.size(), end - at - prefix.size()));
        out.push_back({j.value("state", ""), j.value("tab", ""), j.value("width", 0),
                       j.value("height", 0), j.value("shelfItems", 0), j.value("at", int64_t{0}),
                       j.value("glance", "")});
      } catch (const std::exception&) {
      }
    }
    return out;
  }
  // Waits until the page reports a drawn `state` (and `tab`, when given)
  // beyond the first `skip` reports.
  std::optional<Drawn> wait_drawn(const std::string& state, const std::string& tab = "",
                                  size_t skip = 0, std::chrono::milliseconds limit = 20s,
                                  int min_shelf_items = 0) {
    std::optional<Drawn> found;
    eventually(
        [&] {
          const auto all = drawn();
          for (size_t i = skip; i < all.size(); ++i) {
            if (all[i].state == state && (tab.empty() || all[i].tab == tab) &&
                all[i].shelf_items >= min_shelf_items) {
              found = all[i];
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  void key(const char* name) { ASSERT_EQ(run_program({"xdotool", "key", name}, display.env()), 0); }

  // Hovers the strip open and shows the tab of `number` (keys reach the
  // window once it has been clicked).
  void open_tab(const char* number, const std::string& tab) {
    move_pointer(kIdle.x + kIdle.width / 2, kIdle.height / 2);
    ASSERT_TRUE(settles_at(kExpanded, 10s)) << describe_geometry();
    move_pointer(kExpanded.x + 100, 205);  // an empty spot left of the page dots
    press("click");
    key(number);
    ASSERT_TRUE(wait_drawn("expanded", tab)) << tab << " not drawn";
  }

  // Presses at (sx, sy) and travels to (tx, ty) in steps with the button
  // held: GTK starts a drag past its threshold, and the target hears of
  // every motion.
  void drag_pointer(int sx, int sy, int tx, int ty) {
    move_pointer(sx, sy);
    press("mousedown");
    for (int step = 1; step <= 10; ++step)
      move_pointer(sx + (tx - sx) * step / 10, sy + (ty - sy) * step / 10);
  }

  // A GTK drag source of `file` with its window at `area`, once it is there.
  ChildProcess drag_source(const std::string& file, const WindowGeometry& area) {
    ChildProcess source(
        {"setpriv", "--pdeathsig", "TERM", "/usr/bin/python3",
         std::string(PELORYX_TEST_DIR) + "/shell/drag_source.py", "DragSource",
         std::to_string(area.x), std::to_string(area.y), file, home.root() + "/drag-source.log"},
        display.env(), true);
    std::string id;
    EXPECT_TRUE(eventually(
        [&] { return (id = find_window(display, "DragSource").value_or("")) != ""; }, 20s))
        << "the drag source shows no window";
    EXPECT_TRUE(eventually([&] { return window_geometry(display, id) == area; }, 10s))
        << "the drag source's window is not in place";
    return source;
  }

  // Drops `file` from a GTK drag source onto the collapsed strip.
  void drop_on_strip(const std::string& file) {
    const WindowGeometry source_area{40, 500, 160, 80};
    const ChildProcess source = drag_source(file, source_area);
    if (HasFailure()) return;
    const int tx = kIdle.x + kIdle.width / 2, ty = kIdle.height / 2;
    drag_pointer(source_area.x + source_area.width / 2, source_area.y + source_area.height / 2, tx,
                 ty);
    // Keep the drag's position messages coming until the strip has grown,
    // then let go without moving: the window grows under a still pointer.
    int wiggle = 0;
    EXPECT_TRUE(eventually(
        [&] {
          move_pointer(tx + (wiggle++ % 2), ty);
          return geometry() == kExpanded;
        },
        10s))
        << describe_geometry();
    press("mouseup");
    EXPECT_TRUE(eventually([&] { return on_shelf(file); }, 15s))
        << "the dropped file is not on the shelf; the source says:\n"
        << read_file(home.root() + "/drag-source.log");
  }

  // A setting as the program's database holds it, read as another process
  // would.
  std::optional<std::string> setting(const std::string& key) {
    auto db = core::Database::open(database_path());
    auto st = db.prepare("SELECT value FROM settings WHERE key = ?");
    st.bind(1, key);
    if (!st.step()) return std::nullopt;
    return st.get_text(0);
  }

  int64_t focus_seconds(int64_t todo_id) {
    auto db = core::Database::open(database_path());
    auto st = db.prepare("SELECT total_focus_seconds FROM todos WHERE id = ?");
    st.bind(1, todo_id);
    return st.step() ? st.get_int64(0) : -1;
  }

  bool on_shelf(const std::string& file) {
    const std::string canonical = std::filesystem::canonical(file).string();
    for (const auto& p : shelf_paths()) {
      if (p == canonical) return true;
    }
    return false;
  }

  // Policy violations reach the console as WebKit's own security messages
  // ("CONSOLE SECURITY ERROR Refused to ... Content Security Policy"). The
  // page's own warnings on the same channel show that it is being written.
  void expect_no_policy_violation() {
    EXPECT_TRUE(eventually([&] { return output().find("CONSOLE ") != std::string::npos; }, 10s))
        << "nothing from the page's console";
    const std::string text = output();
    EXPECT_EQ(text.find("CONSOLE SECURITY"), std::string::npos) << text;
    EXPECT_EQ(text.find("Content Security Policy"), std::string::npos) << text;
  }

  ChildProcess notifications;
};

TEST_F(ProgramWindow, TheIdleStripSitsAtTheTopCentre) {
  start_program();
  std::vector<WindowGeometry> seen;
  ASSERT_TRUE(settles_at(kIdle, 30s, &seen)) << describe_geometry();
  // Size and position reach the server as two requests, so one may show
  // before the other; nothing else is expected on the way.
  for (const auto& g : seen) {
    const bool known_size = (g.width == kSetup.width && g.height == kSetup.height) ||
                            (g.width == kIdle.width && g.height == kIdle.height);
    const bool known_place = g.y == 0 && (g.x == kSetup.x || g.x == kIdle.x);
    EXPECT_TRUE(known_size && known_place) << "unexpected geometry " << to_string(g);
  }
  EXPECT_TRUE(shows_content("idle", kIdle)) << "the strip looks blank";
  // The test's buses have no battery: none is shown, from the first picture on.
  const auto first = wait_drawn("idle");
  ASSERT_TRUE(first) << "no strip drawn";
  EXPECT_EQ(first->glance.find('%'), std::string::npos) << first->glance;
  expect_no_policy_violation();
}

// The marks "[bench] <mark>" in the program's trace, in order.
std::vector<std::string> trace_marks(const std::string& output) {
  std::vector<std::string> marks;
  const std::string prefix = "[bench] ";
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    const size_t end = output.find(' ', at + prefix.size());
    if (end != std::string::npos)
      marks.push_back(output.substr(at + prefix.size(), end - at - prefix.size()));
  }
  return marks;
}

TEST_F(ProgramWindow, HoverExpandsAndLeavingCollapses) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();

  move_pointer(kIdle.x + kIdle.width / 2, kIdle.height / 2);
  const auto entered = std::chrono::steady_clock::now();
  ASSERT_TRUE(settles_at(kExpanded, 10s)) << describe_geometry();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - entered);
  RecordProperty("expand_ms", static_cast<int>(took.count()));
  EXPECT_TRUE(shows_content("expanded", kExpanded)) << "the card looks blank";
  EXPECT_LT(picture_share(shot_path("expanded"), kShelfAccent).value_or(1), kShelfAccentShare)
      << "a hover opens the first tab, not the shelf";
  EXPECT_EQ(geometry(), kExpanded) << "the card stays open while the pointer is on it";
  // The pointer stayed on the strip as the window grew around it: the page
  // never heard it leave.
  const auto marks = trace_marks(output());
  EXPECT_EQ(std::count(marks.begin(), marks.end(), "pointer-left"), 0)
      << "the window told the page the pointer left while the card opened: "
      << ::testing::PrintToString(marks);

  move_pointer(40, kScreenHeight - 40);
  EXPECT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();
  expect_no_policy_violation();
  // The web process carries the module by which a collapse gives its memory back.
  const auto web = web_process_of(app.pid());
  ASSERT_TRUE(web) << "no web process under the program";
  EXPECT_NE(read_file("/proc/" + std::to_string(*web) + "/maps").find("peloryx_web_release.so"),
            std::string::npos);
}

// Every frame of an opening, as the compositing manager shows it, has the
// strip or the card centred at the top: the window moves and grows in one
// step, and its first picture at the new size is the page's, centred. A
// stale picture of the strip at the grown window's corner, or an empty
// window, shows up in some openings only: hence several.
TEST_F(ProgramWindow, EveryFrameOfAnOpeningIsCentredAtTheTop) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  // From its first drawn strip on, the page tells the window when it has
  // painted a larger size.
  ASSERT_TRUE(wait_drawn("idle")) << "no strip drawn";
  TopBand band(display.name());
  ASSERT_TRUE(band.ok());
  const unsigned long own = std::stoul(window_id, nullptr, 0);
  const auto card_drawn = [&](size_t skip) {
    const auto all = drawn();
    for (size_t i = skip; i < all.size(); ++i) {
      if (all[i].state == "expanded" && all[i].width == kExpanded.width) return true;
    }
    return false;
  };
  std::vector<std::string> off_centre;
  // Openings in which a frame showed the card part-way open: wider than the
  // strip, narrower than the card.
  int clipped_openings = 0;
  constexpr int kOpenings = 8;
  for (int opening = 0; opening < kOpenings; ++opening) {
    const size_t before = drawn().size();
    // The strip on screen (at start, a while after the page's report).
    std::optional<TopBand::Frame> strip;
    ASSERT_TRUE(eventually(
        [&] { return (strip = band.read(own)) && strip->centred_at_top(kScreenWidth); }, 10s))
        << "opening " << opening << ": the strip is not in its place before the hover: "
        << (strip ? strip->describe() : "the screen cannot be read");
    band.move_pointer(kScreenWidth / 2, kIdle.height / 2);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    bool opened = false, part_way = false;
    // Frames until the page reports the card, which it does once the
    // opening has ended.
    while (!opened && std::chrono::steady_clock::now() - start < 20s) {
      const auto frame = band.read(own);
      ASSERT_TRUE(frame) << "the screen cannot be read";
      ++frames;
      if (!frame->covered && !frame->centred_at_top(kScreenWidth)) {
        off_centre.push_back("opening " + std::to_string(opening) + ", " +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()) +
                             " ms after the hover: " + frame->describe());
      }
      if (!frame->covered && frame->x0 >= 0 &&
          frame->x1 - frame->x0 + 1 > kIdle.width + kCardMargin &&
          frame->x1 - frame->x0 + 1 < kExpanded.width - kCardMargin) {
        part_way = true;
      }
      if (frames % 4 == 0) opened = card_drawn(before);
    }
    if (part_way) ++clipped_openings;
    ASSERT_TRUE(opened) << "opening " << opening << " drew no card; " << describe_geometry();
    // The page reports the card once the window has grown to it: the
    // screen shows the whole card by then, not the strip or part of it.
    const auto shown = band.read(own);
    ASSERT_TRUE(shown) << "the screen cannot be read";
    EXPECT_TRUE(shown->covered || (shown->centred_at_top(kScreenWidth) &&
                                   shown->x1 - shown->x0 + 1 >= kExpanded.width - kCardMargin &&
                                   shown->y1 + 1 >= kExpanded.height - kCardMargin))
        << "opening " << opening << ": the card is reported drawn while the screen shows "
        << shown->describe();
    EXPECT_EQ(geometry(), kExpanded) << "opening " << opening;
    const size_t open_reports = drawn().size();
    band.move_pointer(40, kScreenHeight - 40);
    ASSERT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();
    ASSERT_TRUE(wait_drawn("idle", "", open_reports)) << "the strip was not drawn again";
  }
  EXPECT_TRUE(off_centre.empty()) << off_centre.size() << " frames beside the top centre, first "
                                  << off_centre.front();
  // The card grows out of the strip: its clip's frames are seen (a frame
  // read while the screen is busy may miss some of a 280 ms opening).
  EXPECT_GE(clipped_openings, kOpenings / 2);
}

// The last two processors this process may use, as a taskset list: the
// program runs there beside busy loops, as at a login beside everything else
// that starts. Other tests take the first processors.
struct BusyCores {
  std::string pinned;
  std::vector<ChildProcess> loops;
  // PELORYX_RIG_UNLOADED=1 measures the same without the loops.
  bool loaded = std::getenv("PELORYX_RIG_UNLOADED") == nullptr;

  BusyCores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu)
      if (CPU_ISSET(cpu, &allowed)) cpus.insert(cpus.begin(), cpu);
    for (int cpu : cpus) pinned += (pinned.empty() ? "" : ",") + std::to_string(cpu);
    // Two loops on each of the program's processors.
    if (loaded)
      for (int cpu : cpus)
        for (int loop = 0; loop < 2; ++loop)
          loops.emplace_back(std::vector<std::string>{"taskset", "-c", std::to_string(cpu), "sh",
                                                      "-c", "while :; do :; done"});
  }
  std::string describe() const {
    return std::string(loaded ? "loaded" : "unloaded") + " on " + pinned;
  }
};

// Judges every frame the screen shows from the window's mapping on: nothing
// until the strip's first picture, then only the strip in its place, the
// opening's clip or the card (or what the state shows: an alert), all
// centred at the top and round at the bottom. A piece of the card cut to
// the strip's size, a picture at the window's corner, an empty frame or a
// tooltip standing alone are faults.
class FrameJudge {
 public:
  explicit FrameJudge(std::chrono::steady_clock::time_point start) : m_start(start) {}

  void judge(const TopBand::Frame& f) {
    ++m_frames;
    if (f.x0 < 0) {
      if (f.covered)
        fault("a tooltip alone", f);
      else if (m_first)
        fault("nothing drawn after the first picture", f);
      return;
    }
    if (f.covered) return;  // a tooltip over the window: what lies under it is not read
    if (!f.centred_at_top(kScreenWidth) || f.square_bottom) {
      fault("beside the top centre or cut", f);
      return;
    }
    if (!m_first) m_first = std::chrono::steady_clock::now();
  }

  // When the strip's first picture showed.
  std::optional<std::chrono::steady_clock::time_point> first_picture() const { return m_first; }
  const std::vector<std::string>& faults() const { return m_faults; }
  int frames() const { return m_frames; }

 private:
  void fault(const char* what, const TopBand::Frame& f) {
    m_faults.push_back(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - m_start)
                                          .count()) +
                       " ms after the mapping, " + what + ": " + f.describe());
  }

  std::chrono::steady_clock::time_point m_start;
  std::optional<std::chrono::steady_clock::time_point> m_first;
  std::vector<std::string> m_faults;
  int m_frames = 0;
};

// With PELORYX_SHOT_DIR set, the band's frames from `start` on go into a
// folder of their own there, for looking at.
void keep_frames_if_asked(TopBand& band, const std::string& name,
                          std::chrono::steady_clock::time_point start) {
  const char* keep = std::getenv("PELORYX_SHOT_DIR");
  if (!keep) return;
  const std::string folder = std::string(keep) + "/frames-" + name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  band.keep_frames(folder, start);
}

long long ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// Seconds from the strip's first picture to the first hover; below zero: a
// pointer resting on the strip's place before the window maps.
struct HoverDelays {
  const char* name;
  std::vector<double> delays;
};

void PrintTo(const HoverDelays& d, std::ostream* os) {
  *os << d.name;
}

class TheFirstHover : public ProgramWindow, public ::testing::WithParamInterface<HoverDelays> {};

// The first hover of a session opens the card whenever it comes, however
// busy the machine: from the strip's first picture on, and for a pointer
// that rested on its place before the window mapped. Every frame meanwhile
// shows nothing before the first picture, then the strip in its place, the
// opening's clip or the card. One group of moments per test keeps each far
// from its time limit on a busy machine.
TEST_P(TheFirstHover, OpensTheCardAtAnyMomentOnABusyMachine) {
  const BusyCores cores;
  const int strip_x = kIdle.x + kIdle.width / 2, strip_y = kIdle.height / 2;
  std::string table;
  for (const double delay : GetParam().delays) {
    const std::string name = delay < 0 ? "resting" : std::to_string(delay).substr(0, 4) + " s";
    SCOPED_TRACE(name);
    move_pointer(delay < 0 ? strip_x : 40, delay < 0 ? strip_y : kScreenHeight - 40);
    RealProgramTest::start_program({{"PELORYX_WEB_CONSOLE", "1"}, {"PELORYX_BENCH_TRACE", "1"}},
                                   cores.pinned);
    const auto mapped = std::chrono::steady_clock::now();
    TopBand band(display.name());
    ASSERT_TRUE(band.ok());
    keep_frames_if_asked(band,
                         std::string(GetParam().name) + "-" + (delay < 0 ? "resting" : name) +
                             (cores.loaded ? "-loaded" : "-unloaded"),
                         mapped);
    const unsigned long own = std::stoul(window_id, nullptr, 0);
    FrameJudge judge(mapped);
    std::optional<std::chrono::steady_clock::time_point> hovered;
    if (delay < 0) hovered = mapped;
    // Frames until the page reports the card drawn; a lost hover never
    // opens it. On a crowded machine the program once took 23 s to serve
    // its page, and a pointer resting from the start waits for all of that.
    bool opened = false;
    while (!opened && ms_since(hovered.value_or(mapped)) < 90'000) {
      const auto frame = band.read(own);
      ASSERT_TRUE(frame) << "the screen cannot be read";
      judge.judge(*frame);
      if (!hovered && judge.first_picture() &&
          std::chrono::steady_clock::now() >=
              *judge.first_picture() + std::chrono::duration<double>(delay)) {
        band.move_pointer(strip_x, strip_y);
        hovered = std::chrono::steady_clock::now();
      }
      if (hovered && judge.frames() % 4 == 0)
        opened = geometry() == kExpanded && wait_drawn("expanded", "", 0, 0ms).has_value();
    }
    const long long first_ms = hovered ? ms_since(*hovered) : -1;
    EXPECT_TRUE(opened) << "the hover opened no card; " << describe_geometry()
                        << "\nprogram output:\n"
                        << output();
    EXPECT_TRUE(judge.faults().empty())
        << judge.faults().size() << " frames wrong, first " << judge.faults().front();
    // A later opening, for comparison.
    std::string later = "-";
    if (opened) {
      const size_t open_reports = drawn().size();
      band.move_pointer(40, kScreenHeight - 40);
      ASSERT_TRUE(wait_drawn("idle", "", open_reports, 30s)) << "the card did not close";
      const size_t closed_reports = drawn().size();
      band.move_pointer(strip_x, strip_y);
      const auto again = std::chrono::steady_clock::now();
      if (wait_drawn("expanded", "", closed_reports, 30s)) later = std::to_string(ms_since(again));
    }
    table += "  " + name + ": first " + (opened ? std::to_string(first_ms) + " ms" : "no card") +
             ", later " + later + " ms\n";
    app.kill();
  }
  std::cout << "hover to card drawn, " << cores.describe() << ":\n" << table;
}

INSTANTIATE_TEST_SUITE_P(
    ProgramWindow, TheFirstHover,
    ::testing::Values(HoverDelays{"resting_and_at_once", {-1, 0}},
                      HoverDelays{"from_50_ms", {0.05, 0.1}},
                      HoverDelays{"from_200_ms", {0.2, 0.3}},
                      HoverDelays{"from_500_ms", {0.5, 0.8}}, HoverDelays{"from_1_s", {1, 1.2}},
                      HoverDelays{"from_1500_ms", {1.5, 2}}, HoverDelays{"at_3_s", {3}}),
    [](const ::testing::TestParamInfo<HoverDelays>& info) { return std::string(info.param.name); });

// What happens in a session's first moments.
enum class Start {
  kPlain,
  kPrayerNear,
  kPlayerAt200ms,
  kPlayerAt1s,
  kAlert,
  kKeyHeld,
  kFileDropped,
  kPointerResting
};

struct FirstMoments {
  const char* name;
  Start start;
};

void PrintTo(const FirstMoments& m, std::ostream* os) {
  *os << m.name;
}

class TheFirstMoments : public ProgramWindow, public ::testing::WithParamInterface<FirstMoments> {
 protected:
  // Moves the prayer place to where a prayer comes in 20 to 30 minutes: the
  // strip then shows that prayer's glance, in its amber, instead of the clock.
  void prayer_within_half_an_hour() {
    namespace table = core::settings;
    const std::time_t now = std::time(nullptr);
    for (double longitude = -180; longitude <= 180; longitude += 0.5) {
      const double zone = std::clamp(std::round(longitude / 15), -12.0, 14.0);
      const auto times = reminders::compute_prayer_times_at(0, longitude, zone, now);
      if (times.minutes_to_next < 20 || times.minutes_to_next > 30) continue;
      std::filesystem::create_directories(home.data_dir());
      auto opened = core::open_app_database(database_path());
      char text[32];
      for (const auto& [key, value] :
           {std::pair{table::kPrayerLongitude.key,
                      (std::snprintf(text, sizeof text, "%.2f", longitude), std::string(text))},
            std::pair{table::kPrayerTimezone.key,
                      (std::snprintf(text, sizeof text, "%.0f", zone), std::string(text))}}) {
        opened.db.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)")
            .bind(1, key)
            .bind(2, value)
            .run();
      }
      prayer_glance = times.next_prayer + " " + std::to_string(times.minutes_to_next) + "m lagi";
      return;
    }
    FAIL() << "no place has a prayer within half an hour";
  }

  // The glance the strip shows once the program runs, as the page words it.
  std::string prayer_glance;
};

// Whether a frame shows the strip in the coming prayer's amber, with
// nothing of the clock's violet.
bool amber_only(const TopBand::Frame& f) {
  return f.amber > 20 && f.violet == 0;
}

// From the window's mapping to 8 s after it, on a busy machine, whatever
// happens meanwhile: every frame shows nothing before the strip's first
// picture, then only the strip in its place or what the state shows, never
// a tooltip alone, a piece of the card or an empty frame.
TEST_P(TheFirstMoments, ShowOnlyTheStripOrWhatTheStateShows) {
  const Start start = GetParam().start;
  const std::string track = home.root() + "/lagu.ogg";
  const std::string file = home.root() + "/catatan.txt";
  const WindowGeometry source_area{40, 500, 160, 80};
  ChildProcess source;
  const int strip_x = kIdle.x + kIdle.width / 2, strip_y = kIdle.height / 2;
  if (start == Start::kPlayerAt200ms || start == Start::kPlayerAt1s) {
    ASSERT_EQ(run_program({"sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Lagu Pagi",
                           "--comment", "ARTIST=Penyanyi", track, "synth", "30", "sine", "440"},
                          {}, 60s),
              0);
  }
  if (start == Start::kAlert)
    notifications = start_mock_template(buses.session.address(), "notification_daemon",
                                        "org.freedesktop.Notifications", false);
  if (start == Start::kFileDropped) {
    write_file(file, "isi catatan\n");
    source = drag_source(file, source_area);
    ASSERT_FALSE(HasFailure());
  }
  if (start == Start::kPrayerNear) {
    prayer_within_half_an_hour();
    ASSERT_FALSE(HasFailure());
  }
  if (start == Start::kPointerResting)
    move_pointer(strip_x, strip_y);
  else
    move_pointer(kScreenWidth - 40, kScreenHeight - 40);
  // Busy from here on: the rig is ready.
  const BusyCores cores;

  RealProgramTest::start_program({{"PELORYX_WEB_CONSOLE", "1"}, {"PELORYX_BENCH_TRACE", "1"}},
                                 cores.pinned);
  const auto mapped = std::chrono::steady_clock::now();
  const auto at = [&](double seconds) {
    std::this_thread::sleep_until(mapped + std::chrono::duration<double>(seconds));
  };
  // A drag's icon travels over the screen's top: frames are not judged
  // from the press until it has gone.
  std::atomic<bool> dragging{false};
  ChildProcess player;
  std::thread act([&] {
    switch (start) {
      case Start::kPlayerAt200ms:
      case Start::kPlayerAt1s:
        at(start == Start::kPlayerAt200ms ? 0.2 : 1);
        player = ChildProcess(
            {"mpv", "--ao=null", "--vo=null", "--no-terminal", "--loop-file=inf", track},
            {{"DBUS_SESSION_BUS_ADDRESS", buses.session.address()}});
        break;
      case Start::kAlert:
        // The monitor attaches to the bus a while after start; a
        // notification sent before that is not seen.
        at(0.2);
        for (int sent = 0; sent < 8 && !wait_drawn("alert", "", 0, 0ms); ++sent) {
          run_program({"notify-send", "-a", "App", "Judul", "Isi"}, {}, 10s);
          eventually([&] { return wait_drawn("alert", "", 0, 0ms).has_value(); }, 1s);
        }
        break;
      case Start::kKeyHeld:
        at(0.2);
        run_program({"xdotool", "windowfocus", window_id}, display.env());
        run_program({"xdotool", "keydown", "3"}, display.env());
        break;
      case Start::kFileDropped: {
        at(0.5);
        dragging = true;
        drag_pointer(source_area.x + source_area.width / 2, source_area.y + source_area.height / 2,
                     strip_x, strip_y);
        int wiggle = 0;
        eventually(
            [&] {
              move_pointer(strip_x + (wiggle++ % 2), strip_y);
              return geometry() == kExpanded;
            },
            15s);
        press("mouseup");
        dragging = false;
        break;
      }
      case Start::kPlain:
      case Start::kPrayerNear:
      case Start::kPointerResting:
        break;
    }
  });
  TopBand band(display.name());
  ASSERT_TRUE(band.ok());
  keep_frames_if_asked(
      band, std::string(GetParam().name) + (cores.loaded ? "-loaded" : "-unloaded"), mapped);
  const unsigned long own = std::stoul(window_id, nullptr, 0);
  FrameJudge judge(mapped);
  bool judging = true;
  // The strip's first picture, and the first frame after it that is not
  // the first state's look (the coming prayer's glance).
  std::optional<TopBand::Frame> first_frame;
  std::optional<std::string> other_look;
  // 8 s at least, and on a crowded machine until the strip has shown (the
  // page's first picture took up to 7 s there) and for a second after it
  // (a fade from one look to another would show then).
  const auto shown_for_a_second = [&] {
    return judge.first_picture() &&
           std::chrono::steady_clock::now() - *judge.first_picture() >= std::chrono::seconds(1);
  };
  while (ms_since(mapped) < 8000 || (!shown_for_a_second() && ms_since(mapped) < 90'000)) {
    const auto frame = band.read(own);
    ASSERT_TRUE(frame) << "the screen cannot be read";
    if (dragging) judging = false;
    // The drag is over and its icon gone.
    if (!judging && !dragging && !frame->covered) judging = true;
    if (judging) judge.judge(*frame);
    if (!judge.first_picture()) continue;
    if (!first_frame) first_frame = frame;
    if (start == Start::kPrayerNear && !other_look && !frame->covered && !amber_only(*frame))
      other_look = std::to_string(ms_since(mapped)) + " ms after the mapping: amber " +
                   std::to_string(frame->amber) + ", violet " + std::to_string(frame->violet);
  }
  act.join();
  if (start == Start::kKeyHeld) run_program({"xdotool", "keyup", "3"}, display.env());

  EXPECT_TRUE(judge.first_picture()) << "the strip never showed; " << describe_geometry();
  EXPECT_TRUE(judge.faults().empty())
      << judge.faults().size() << " of " << judge.frames() << " frames wrong, first "
      << judge.faults().front() << "\nprogram output:\n"
      << output();
  if (judge.first_picture())
    std::cout << GetParam().name << ", " << cores.describe() << ": first picture "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*judge.first_picture() -
                                                                       mapped)
                     .count()
              << " ms after the mapping, " << judge.frames() << " frames\n";
  if (first_frame)
    std::cout << "  first frame: "
              << (first_frame->amber > first_frame->violet ? "amber" : "violet") << " (amber "
              << first_frame->amber << ", violet " << first_frame->violet
              << " pixels); the page's first word: "
              << (drawn().empty() ? std::string("none") : drawn().front().glance) << "\n";
  // What the state shows by then.
  switch (start) {
    case Start::kPlain:
      EXPECT_TRUE(wait_drawn("idle"));
      for (const auto& d : drawn()) EXPECT_NE(d.state, "expanded") << "the card opened by itself";
      break;
    case Start::kPrayerNear:
      // From its first picture on the strip shows the prayer's glance in
      // its own colours, never the clock nor a fade from its violet.
      ASSERT_TRUE(first_frame);
      EXPECT_TRUE(amber_only(*first_frame)) << "the first picture: amber " << first_frame->amber
                                            << ", violet " << first_frame->violet;
      EXPECT_FALSE(other_look) << "a later frame beside the prayer's look, " << *other_look;
      ASSERT_TRUE(wait_drawn("idle"));
      // The page's first word is the prayer's glance, not the clock before it.
      EXPECT_EQ(drawn().front().glance.substr(0, prayer_glance.find(' ')),
                prayer_glance.substr(0, prayer_glance.find(' ')))
          << drawn().front().glance << ", expected " << prayer_glance;
      break;
    case Start::kPlayerAt200ms:
    case Start::kPlayerAt1s:
      EXPECT_TRUE(eventually(
          [&] {
            for (const auto& d : drawn())
              if (d.glance == "Lagu Pagi") return true;
            return false;
          },
          30s))
          << "the playing track is not drawn";
      // The player is up long before the strip's first picture (seconds on
      // busy cores), so the first picture is the track: the page's first
      // word is it, never the clock before it.
      if (start == Start::kPlayerAt200ms) {
        EXPECT_EQ(drawn().front().glance, "Lagu Pagi");
      }
      break;
    case Start::kAlert:
      EXPECT_TRUE(wait_drawn("alert", "", 0, 30s)) << "no alert drawn";
      break;
    case Start::kKeyHeld:
      EXPECT_TRUE(wait_drawn("expanded", "shelf", 0, 30s)) << "the key opened no shelf";
      break;
    case Start::kFileDropped:
      EXPECT_TRUE(eventually([&] { return on_shelf(file); }, 15s))
          << "the dropped file is not on the shelf; the source says:\n"
          << read_file(home.root() + "/drag-source.log");
      EXPECT_TRUE(wait_drawn("expanded", "shelf", 0, 30s)) << "the drop opened no shelf";
      break;
    case Start::kPointerResting:
      EXPECT_TRUE(wait_drawn("expanded", "", 0, 30s)) << "the resting pointer opened no card";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(ProgramWindow, TheFirstMoments,
                         ::testing::Values(FirstMoments{"plain", Start::kPlain},
                                           FirstMoments{"prayer_near", Start::kPrayerNear},
                                           FirstMoments{"player_at_200_ms", Start::kPlayerAt200ms},
                                           FirstMoments{"player_at_1_s", Start::kPlayerAt1s},
                                           FirstMoments{"alert", Start::kAlert},
                                           FirstMoments{"number_key_held", Start::kKeyHeld},
                                           FirstMoments{"file_dropped_at_500_ms",
                                                        Start::kFileDropped},
                                           FirstMoments{"pointer_resting", Start::kPointerResting}),
                         [](const ::testing::TestParamInfo<FirstMoments>& info) {
                           return std::string(info.param.name);
                         });

// Every frame of a collapse shows the card or the strip at the top centre:
// the page draws the strip before the window shrinks to it, so no frame
// between the card's last and the strip's first shows nothing there, nor
// the card's top band cut to the strip's size (square at the bottom, where
// the strip and the card are round).
TEST_F(ProgramWindow, EveryFrameOfACollapseShowsTheCardOrTheStrip) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  ASSERT_TRUE(wait_drawn("idle")) << "no strip drawn";
  TopBand band(display.name());
  ASSERT_TRUE(band.ok());
  const unsigned long own = std::stoul(window_id, nullptr, 0);
  std::vector<std::string> blank;
  constexpr int kCollapses = 5;
  for (int collapse = 0; collapse < kCollapses; ++collapse) {
    const size_t before = drawn().size();
    band.move_pointer(kScreenWidth / 2, kIdle.height / 2);
    ASSERT_TRUE(wait_drawn("expanded", "", before)) << "collapse " << collapse << ": no card";
    const size_t open_reports = drawn().size();
    band.move_pointer(40, kScreenHeight - 40);
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    bool collapsed = false;
    // Frames until the page reports the strip, which it does once the
    // window has shrunk to it.
    while (!collapsed && std::chrono::steady_clock::now() - start < 20s) {
      const auto frame = band.read(own);
      ASSERT_TRUE(frame) << "the screen cannot be read";
      ++frames;
      if (!frame->covered && (!frame->centred_at_top(kScreenWidth) || frame->square_bottom)) {
        blank.push_back("collapse " + std::to_string(collapse) + ", " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()) +
                        " ms after the leave: " + frame->describe());
      }
      if (frames % 4 == 0) {
        const auto all = drawn();
        for (size_t i = open_reports; i < all.size() && !collapsed; ++i)
          collapsed = all[i].state == "idle";
      }
    }
    ASSERT_TRUE(collapsed) << "collapse " << collapse << " drew no strip; " << describe_geometry();
    EXPECT_EQ(geometry(), kIdle) << "collapse " << collapse;
  }
  EXPECT_TRUE(blank.empty()) << blank.size() << " frames without the card or the strip, first "
                             << blank.front();
  // The strip at rest is round at the bottom, or the check above sees nothing.
  const auto rest = band.read(own);
  ASSERT_TRUE(rest) << "the screen cannot be read";
  EXPECT_TRUE(rest->covered || (rest->centred_at_top(kScreenWidth) && !rest->square_bottom))
      << rest->describe();
}

// Another process holds the program's database open for writing until it
// ends, as a backup tool or a second reader with a stuck transaction would:
// a save waits out SQLite's busy time meanwhile.
class DatabaseWriteLock {
 public:
  DatabaseWriteLock(const std::string& database, const std::string& flag) {
    std::filesystem::remove(flag);
    m_holder = ChildProcess({"setpriv", "--pdeathsig", "TERM", "/usr/bin/python3", "-c",
                             "import signal, sqlite3, sys\n"
                             "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                             "c.execute('BEGIN IMMEDIATE')\n"
                             "open(sys.argv[2], 'w').close()\n"
                             "signal.pause()\n",
                             database, flag});
    m_held = eventually([&] { return std::filesystem::exists(flag); }, 20s);
  }
  bool held() const { return m_held; }
  void release() { m_holder.kill(); }

 private:
  ChildProcess m_holder;
  bool m_held = false;
};

// The last "[bench] <mark> <monotonic ns>" of the program's trace within
// [from, to] of the steady clock, in its nanoseconds.
std::optional<int64_t> last_mark(const std::string& output, const std::string& mark,
                                 std::chrono::steady_clock::time_point from,
                                 std::chrono::steady_clock::time_point to) {
  const auto ns = [](std::chrono::steady_clock::time_point t) -> int64_t {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  const std::string prefix = "[bench] " + mark + " ";
  std::optional<int64_t> last;
  for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
    const int64_t when = std::atoll(output.c_str() + at + prefix.size());
    if (when >= ns(from) && when <= ns(to)) last = when;
  }
  return last;
}

// A switch flipped in the settings while another process holds the
// database's write lock, then Escape: the save waits out SQLite's busy time,
// the window goes back to the strip's size as soon as the page has painted
// it, every time.
// The settings' "Mulai dengan Shelf Bersih" switch, in the settings card.
constexpr int kShelfSwitchX = 505, kShelfSwitchY = 131;

TEST_F(ProgramWindow, EscapeRightAfterASlowSaveBringsTheStripBack) {
  const WindowGeometry settings_card = top_centre(580, 276);
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  ASSERT_TRUE(wait_drawn("idle")) << "no strip drawn";
  std::string table = "try  escape->strip  word->strip (ms)\n";
  constexpr int kTries = 5;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    const size_t before = drawn().size();
    // A hover opens the card on the tab it showed last.
    if (attempt == 0) {
      open_tab("8", "settings");
    } else {
      move_pointer(kIdle.x + kIdle.width / 2, kIdle.height / 2);
      ASSERT_TRUE(wait_drawn("expanded", "settings", before)) << "the settings are not drawn";
    }
    ASSERT_TRUE(settles_at(settings_card, 10s)) << describe_geometry();
    const auto saved = setting("shelfClearOnStartup");
    DatabaseWriteLock lock(database_path(), home.root() + "/locked");
    ASSERT_TRUE(lock.held()) << "the database was not locked";
    // "Mulai dengan Shelf Bersih", the general page's second switch (the
    // click also lets the window take keys).
    move_pointer(settings_card.x + kShelfSwitchX, kShelfSwitchY);
    press("click");
    const size_t flipped = drawn().size();
    const auto escape = std::chrono::steady_clock::now();
    // Off the switch, which keeps the keys otherwise (an empty spot left of
    // the page dots), then Escape; again while the page has not taken it
    // (a busy machine has lost a key that came right after the click).
    int escapes = 0;
    do {
      move_pointer(settings_card.x + 100, settings_card.height - 18);
      press("click");
      key("Escape");
      ++escapes;
    } while (escapes < 3 && !eventually(
                                [&] {
                                  const auto all = drawn();
                                  return all.size() > flipped || geometry() != settings_card;
                                },
                                2s));
    const bool back = settles_at(kIdle, 10s);
    const auto at_strip = std::chrono::steady_clock::now();
    const auto strip = wait_drawn("idle", "", flipped, 20s);
    // The page's word that it painted the strip, the last before the window
    // had the strip's size.
    const auto word = last_mark(output(), "page-painted", escape, at_strip);
    const int64_t word_to_strip_ms =
        word ? (std::chrono::duration_cast<std::chrono::nanoseconds>(at_strip.time_since_epoch())
                    .count() -
                *word) /
                   1'000'000
             : -1;
    table += std::to_string(attempt) + " (" + std::to_string(escapes) + " Escape)  " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(at_strip - escape).count()) +
             "  " + (word ? std::to_string(word_to_strip_ms) : "-") + "\n";
    ASSERT_TRUE(back) << "the window stays " << describe_geometry() << "\n" << table;
    ASSERT_TRUE(strip) << "no strip drawn after Escape";
    ASSERT_TRUE(word) << "the window shrank before the page said it painted the strip";
    EXPECT_LT(word_to_strip_ms, 2000) << table;
    EXPECT_EQ(setting("shelfClearOnStartup"), saved) << "the save did not wait";
    lock.release();
    EXPECT_TRUE(eventually([&] { return setting("shelfClearOnStartup") != saved; }, 20s))
        << "the switch was not saved";
    move_pointer(40, kScreenHeight - 40);
  }
  std::cout << table;
}

TEST_F(ProgramWindow, ADesktopNotificationShowsAnAlertForAboutFourSeconds) {
  notifications = start_mock_template(buses.session.address(), "notification_daemon",
                                      "org.freedesktop.Notifications", false);
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();

  // Index of the first report after `from` whose state is (or is not) alert.
  auto next_report = [&](size_t from, bool alert,
                         std::chrono::milliseconds limit) -> std::optional<size_t> {
    std::optional<size_t> found;
    eventually(
        [&] {
          const auto all = drawn();
          for (size_t i = from; i < all.size(); ++i) {
            if ((all[i].state == "alert") == alert) {
              found = i;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  };

  // The monitor attaches to the bus in the background after start; a
  // notification sent before that is not seen, so send again until one is.
  // The page reports when it has drawn the alert and when it has drawn what
  // follows it: that is how long a person sees it, on the page's own clock.
  std::optional<size_t> shown;
  for (int attempt = 0; attempt < 4 && !shown; ++attempt) {
    ASSERT_EQ(run_program({"notify-send", "-a", "App", "Judul " + std::to_string(attempt), "Isi"},
                          {}, 10s),
              0);
    shown = next_report(0, true, 8s);
  }
  ASSERT_TRUE(shown.has_value()) << "no alert drawn; window " << describe_geometry();
  const auto ended = next_report(*shown + 1, false, 20s);
  ASSERT_TRUE(ended.has_value()) << "the alert stays";
  const auto reports = drawn();
  EXPECT_EQ(reports[*shown].width, kAlert.width);
  EXPECT_EQ(reports[*shown].height, kAlert.height);
  const auto lasted = reports[*ended].at - reports[*shown].at;
  RecordProperty("alert_ms", static_cast<int>(lasted));
  // The 4 s count from the frame that shows it, however long the window
  // took to grow to it.
  EXPECT_GE(lasted, 3800);
  EXPECT_LE(lasted, 10000);
  EXPECT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();

  // What it looks like: a busy machine may paint the alert only after it has
  // been taken down, so show another one until a picture of it is taken.
  bool seen = false;
  std::string last;
  for (int attempt = 0; attempt < 4 && !seen; ++attempt) {
    const size_t before = drawn().size();
    ASSERT_EQ(run_program({"notify-send", "-a", "App", "Lagi " + std::to_string(attempt), "Isi"},
                          {}, 10s),
              0);
    if (!next_report(before, true, 10s)) continue;
    const auto result = shows_content("alert", kAlert, 15s, [&] { return geometry() == kAlert; });
    seen = result;
    last = result.message();
    next_report(before, false, 20s);
  }
  EXPECT_TRUE(seen) << "the alert looks blank: " << last;
  expect_no_policy_violation();
}

TEST_F(ProgramWindow, AFileDroppedOnTheStripLandsOnTheShelf) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();

  // Under the source's pointer grab the strip gets no enter events of its
  // own, so only the drag events can open it.
  const std::string file = home.root() + "/catatan.txt";
  write_file(file, "isi catatan\n");
  drop_on_strip(file);
  ASSERT_TRUE(wait_drawn("expanded", "shelf"));
  if (geometry() == kExpanded) {
    EXPECT_TRUE(shows_content("drag", kExpanded)) << "the shelf looks blank";
    EXPECT_GT(picture_share(shot_path("drag"), kShelfAccent).value_or(0), kShelfAccentShare)
        << "the card opened on another tab than the shelf";
  }

  // Leaving afterwards closes the card again. When the drop is handled only
  // after the pointer has already left (a busy machine), the page never saw
  // the pointer inside: pass over the card and leave again, as a person would.
  bool closed = false;
  for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
    if (attempt > 0) move_pointer(kExpanded.x + kExpanded.width / 2, kExpanded.height / 2);
    move_pointer(kScreenWidth - 40, kScreenHeight - 40);
    move_pointer(kScreenWidth - 60, kScreenHeight - 40);
    closed = settles_at(kIdle, 5s);
  }
  EXPECT_TRUE(closed) << describe_geometry();
  expect_no_policy_violation();
}

TEST_F(ProgramWindow, AKilledWebProcessIsReplacedAndTheStripWorksAgain) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  ASSERT_TRUE(shows_content("before-kill", kIdle)) << "the strip looks blank";
  std::optional<pid_t> first;
  ASSERT_TRUE(eventually([&] { return (first = web_process_of(app.pid())).has_value(); }, 10s))
      << "no web process under the program";
  ASSERT_EQ(::kill(*first, SIGKILL), 0);

  // A new web process loads the page again; the strip is drawn and a hover
  // still opens the card, so the page's script runs.
  EXPECT_TRUE(eventually(
      [&] {
        auto now = web_process_of(app.pid());
        return now && *now != *first;
      },
      20s))
      << "no new web process";
  EXPECT_TRUE(eventually(
      [&] { return output().find("Proses web berhenti tiba-tiba") != std::string::npos; }, 10s))
      << "nothing on standard error about the lost web process";
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  EXPECT_TRUE(shows_content("after-kill", kIdle)) << "the strip stays blank";
  // The pointer may arrive while the new page is still starting, before it
  // listens: leave and come back, as a person would.
  bool expanded = false;
  for (int attempt = 0; attempt < 6 && !expanded; ++attempt) {
    move_pointer(40, kScreenHeight - 40);
    move_pointer(kIdle.x + kIdle.width / 2, kIdle.height / 2);
    expanded = settles_at(kExpanded, 5s);
  }
  ASSERT_TRUE(expanded) << "the strip does not answer a hover: " << describe_geometry();
  EXPECT_TRUE(shows_content("after-kill-expanded", kExpanded)) << "the card looks blank";
  // On a loaded machine the page that was loaded again can miss the first
  // leave; a person then passes over the card once more.
  bool collapsed = false;
  for (int attempt = 0; attempt < 3 && !collapsed; ++attempt) {
    if (attempt > 0) move_pointer(kExpanded.x + kExpanded.width / 2, kExpanded.height / 2);
    move_pointer(40, kScreenHeight - 40);
    collapsed = settles_at(kIdle, 10s);
  }
  EXPECT_TRUE(collapsed) << describe_geometry();
}

// A hover asks for the card and the web process stops before it has painted
// it (a machine that starves it, a debugger): the window grows once its
// wait is over, but shows only the strip, and every click at the card's
// place meanwhile reaches the window of another program below. Once the
// web process goes on, the card opens.
TEST_F(ProgramWindow, AStoppedPageLeavesTheCardsPlaceToTheWindowBelow) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  ASSERT_TRUE(wait_drawn("idle")) << "no strip drawn";
  const WindowGeometry below_area{kExpanded.x, 60, kExpanded.width, 168};
  const std::string clicks_file = home.root() + "/clicks.txt";
  ChildProcess below(
      {"setpriv", "--pdeathsig", "TERM", "/usr/bin/python3",
       std::string(PELORYX_TEST_DIR) + "/shell/click_target.py", "Below",
       std::to_string(below_area.x), std::to_string(below_area.y), std::to_string(below_area.width),
       std::to_string(below_area.height), clicks_file},
      display.env(), true);
  std::string below_id;
  ASSERT_TRUE(eventually(
      [&] { return (below_id = find_window(display, "Below").value_or("")) != ""; }, 20s));
  ASSERT_TRUE(eventually([&] { return window_geometry(display, below_id) == below_area; }, 10s));
  const auto clicks = [&] {
    const std::string text = read_file(clicks_file);
    return std::count(text.begin(), text.end(), '\n');
  };
  const int spot_x = kExpanded.x + 60, spot_y = 150;
  const int strip_x = kIdle.x + kIdle.width / 2, strip_y = kIdle.height / 2;
  // A click at the card's place, and the pointer back on the strip.
  const auto click_reaches_below = [&] {
    const auto before = clicks();
    EXPECT_EQ(
        run_program({"xdotool", "mousemove", std::to_string(spot_x), std::to_string(spot_y),
                     "click", "1", "mousemove", std::to_string(strip_x), std::to_string(strip_y)},
                    display.env()),
        0);
    return eventually([&] { return clicks() > before; }, 3s);
  };
  ASSERT_TRUE(eventually(
      [&] {
        move_pointer(40, kScreenHeight - 40);
        return click_reaches_below();
      },
      20s))
      << "the window below takes no click before the hover";
  const auto web = web_process_of(app.pid());
  ASSERT_TRUE(web) << "no web process under the program";
  // The hover, and the stop as soon as the window holds the card's size: a
  // page that painted the card first leaves nothing to see, so it goes again.
  bool stopped = false;
  for (int attempt = 0; attempt < 8 && !stopped; ++attempt) {
    const auto count = [&](const char* mark) {
      const auto marks = trace_marks(output());
      return std::count(marks.begin(), marks.end(), mark);
    };
    const auto held = count("growth-held"), painted = count("page-painted");
    move_pointer(strip_x, strip_y);
    ASSERT_TRUE(eventually([&] { return count("growth-held") > held; }, 10s)) << "no growth held";
    ::kill(*web, SIGSTOP);
    std::this_thread::sleep_for(300ms);
    if (count("page-painted") == painted) {
      stopped = true;
      break;
    }
    ::kill(*web, SIGCONT);
    move_pointer(40, kScreenHeight - 40);
    ASSERT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();
  }
  ASSERT_TRUE(stopped) << "the page painted the card before every stop";
  const auto stop = std::chrono::steady_clock::now();
  int taken = 0, tried = 0;
  bool grown = false;
  // Past the 4 s the growth waits, and past the 4 s after it that a picture
  // which never fits is waited for.
  while (std::chrono::steady_clock::now() - stop < 10s) {
    ++tried;
    grown = grown || geometry() == kExpanded;
    if (!click_reaches_below()) ++taken;
    std::this_thread::sleep_for(300ms);
  }
  ::kill(*web, SIGCONT);
  EXPECT_TRUE(grown) << "the window never grew while the page was stopped";
  EXPECT_EQ(taken, 0) << taken << " of " << tried
                      << " clicks at the card's place were taken from the window below";
  below.kill();
  EXPECT_TRUE(settles_at(kExpanded, 20s)) << describe_geometry();
  EXPECT_TRUE(shows_content("after-the-stop", kExpanded)) << "the card does not show";
}

TEST_F(ProgramWindow, EveryDragOutOfTheShelfDeliversTheFileAndTheStripCloses) {
  // The file is on the shelf before the start, pinned so the start-up
  // clear-out keeps it (a drop onto the strip has a test of its own); the
  // shelf is the last tab shown.
  const std::string file = home.root() + "/laporan.txt";
  write_file(file, "isi laporan\n");
  std::filesystem::create_directories(home.data_dir());
  {
    auto opened = core::open_app_database(database_path());
    opened.db
        .prepare(
            "INSERT INTO shelf_items (kind, path, display_name, size, pinned, added_at) VALUES "
            "('ref', ?, 'laporan.txt', 12, 1, ?)")
        .bind(1, std::filesystem::canonical(file).string())
        .bind(2, static_cast<int64_t>(std::time(nullptr)))
        .run();
  }
  ASSERT_TRUE(on_shelf(file));
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  open_tab("3", "shelf");
  move_pointer(kScreenWidth - 40, kScreenHeight - 40);
  ASSERT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();

  const std::string received = home.root() + "/received.txt";
  const WindowGeometry target_area{40, 500, 200, 120};
  ChildProcess target({"setpriv", "--pdeathsig", "TERM", "/usr/bin/python3",
                       std::string(PELORYX_TEST_DIR) + "/shell/drop_target.py", "DropTarget",
                       std::to_string(target_area.x), std::to_string(target_area.y), received},
                      display.env(), true);
  std::string target_id;
  ASSERT_TRUE(eventually(
      [&] { return (target_id = find_window(display, "DropTarget").value_or("")) != ""; }, 20s));
  ASSERT_TRUE(eventually([&] { return window_geometry(display, target_id) == target_area; }, 10s));

  const std::string uri = "file://" + std::filesystem::canonical(file).string();
  auto deliveries = [&] {
    std::vector<std::string> lines;
    std::istringstream in(read_file(received));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  for (size_t run = 1; run <= 3; ++run) {
    SCOPED_TRACE("drag " + std::to_string(run));
    // The hover reopens the shelf, the last tab shown; its first card sits
    // at the left of the card's middle. The page reports the card drawn once
    // it has finished growing, so the press lands on the card.
    const size_t shown = drawn().size();
    move_pointer(kIdle.x + kIdle.width / 2, kIdle.height / 2);
    ASSERT_TRUE(settles_at(kExpanded, 10s)) << describe_geometry();
    ASSERT_TRUE(wait_drawn("expanded", "shelf", shown, 20s, 1)) << "the shelf card is not drawn";
    std::filesystem::remove(received + ".over");
    const int tx = target_area.x + target_area.width / 2,
              ty = target_area.y + target_area.height / 2;
    // Past the page's 6 px threshold in small steps, still on the card, as
    // a hand moves: the page has to see the pointer move before it leaves.
    const int sx = kExpanded.x + 120, sy = 80;
    move_pointer(sx, sy);
    press("mousedown");
    std::this_thread::sleep_for(400ms);  // a hand rests a moment before it pulls
    for (int step = 1; step <= 8; ++step) move_pointer(sx - 2 * step, sy + 3 * step);
    for (int step = 1; step <= 10; ++step)
      move_pointer(sx - 16 + (tx - sx + 16) * step / 10, sy + 24 + (ty - sy - 24) * step / 10);
    // The page starts the drag through a command, a moment after the
    // pointer has moved: let go once the target has seen the drag.
    int wiggle = 0;
    EXPECT_TRUE(eventually(
        [&] {
          move_pointer(tx + (wiggle++ % 2), ty);
          return std::filesystem::exists(received + ".over");
        },
        15s))
        << "no drag started";
    press("mouseup");
    EXPECT_TRUE(eventually([&] { return deliveries().size() >= run; }, 15s)) << "no drop arrived";
    const auto lines = deliveries();
    if (lines.size() >= run) {
      EXPECT_EQ(lines[run - 1], uri);
    }
    // The drag ended outside: the strip closes without the pointer passing by.
    EXPECT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();
  }
  EXPECT_EQ(deliveries().size(), 3u);
}

TEST_F(ProgramWindow, ClickingTheFocusRingThenLeavingClosesTheCard) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  open_tab("2", "pomodoro");
  // The ring starts the timer and swaps its play icon for pause bars under
  // the pointer; then the pointer jumps off the card.
  move_pointer(kExpanded.x + 80, 103);
  press("click");
  move_pointer(40, kScreenHeight - 40);
  EXPECT_TRUE(settles_at(kIdle, 10s)) << describe_geometry();
}

// A tooltip of the page's titles never lies over what a click just opened
// or changed: the date chip's pop-over, or the task marked done under a
// title that now says the opposite. After the click the hand on the mouse
// trembles a pixel now and then, resting each time longer than the tooltip
// took to come on the way there; away from the click, tooltips come back.
TEST_F(ProgramWindow, AClickClosesTheTooltipForAsLongAsThePointerStaysThere) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  // Today's list holds the two welcome tasks; the first lies at the top.
  open_tab("5", "todo");
  TopBand band(display.name());
  ASSERT_TRUE(band.ok());
  const unsigned long own = std::stoul(window_id, nullptr, 0);
  const int row = 80;  // the first task's middle
  struct Case {
    const char* what;
    int x;
  };
  const Case cases[] = {
      {"the task's card, marking it done", kExpanded.x + 520},
      {"the task's date chip, opening its pop-over", kExpanded.x + 493},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto arrived = std::chrono::steady_clock::now();
    band.move_pointer(c.x, row);
    ASSERT_TRUE(eventually(
        [&] {
          const auto frame = band.read(own);
          return frame && frame->covered;
        },
        10s))
        << "no tooltip on the way";
    const auto took = std::chrono::steady_clock::now() - arrived;
    press("click");
    // A pixel to and fro, each time resting for longer than the tooltip took.
    const auto rest = std::max<std::chrono::nanoseconds>(took * 3 / 2, std::chrono::seconds(1));
    int frames = 0, covered = 0;
    for (int tremble = 1; tremble <= 3; ++tremble) {
      band.move_pointer(c.x + tremble % 2, row);
      const auto until = std::chrono::steady_clock::now() + rest;
      while (std::chrono::steady_clock::now() < until) {
        const auto frame = band.read(own);
        ++frames;
        if (frame && frame->covered) ++covered;
      }
    }
    EXPECT_EQ(covered, 0) << "a tooltip covered the card in " << covered << " of " << frames
                          << " frames after the click";
  }
}

// Runs the focus timer on the first open to-do for a few seconds, well below
// the periodic save, ends the program with `end` and answers the seconds the
// database then holds.
class FocusOnExit : public ProgramWindow {
 protected:
  int64_t focus_then_end(const std::function<void()>& end) {
    start_program();
    EXPECT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
    EXPECT_EQ(focus_seconds(1), 0);
    open_tab("2", "pomodoro");
    // The ring starts the timer on the first open to-do (the welcome entry);
    // the collapsed strip then shows the running countdown.
    move_pointer(kExpanded.x + 80, 103);
    press("click");
    const size_t clicked = drawn().size();
    move_pointer(40, kScreenHeight - 40);
    const auto strip = wait_drawn("idle", "pomodoro", clicked);
    if (!strip || strip->glance.find(" Fokus") == std::string::npos) {
      ADD_FAILURE() << "the strip does not show the running timer: "
                    << (strip ? strip->glance : "(card still open)");
      return -1;
    }
    std::this_thread::sleep_for(4s);
    ran = std::chrono::steady_clock::now();
    end();
    EXPECT_TRUE(eventually([&] { return !app.running(); }, 15s)) << "the program is still running";
    return focus_seconds(1);
  }
  // The most the timer can have counted by now.
  int64_t most() const {
    return 4 +
           std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - ran)
               .count() +
           12;
  }
  std::chrono::steady_clock::time_point ran;
};

TEST_F(FocusOnExit, SecondsAreSavedWhenTheProgramIsTerminated) {
  const int64_t saved = focus_then_end([&] { app.kill(SIGTERM); });
  EXPECT_GE(saved, 1) << "the running timer's seconds were lost";
  EXPECT_LE(saved, most());
}

TEST_F(FocusOnExit, SecondsAreSavedWhenAPersonQuitsFromTheSettings) {
  const int64_t saved = focus_then_end([&] {
    const size_t before = drawn().size();
    open_tab("8", "settings");
    const auto shown = wait_drawn("expanded", "settings", before);
    ASSERT_TRUE(shown.has_value());
    // "Matikan Peloryx" sits in the footer right of the middle; its
    // confirmation takes the same row, a little left.
    const int left = (kScreenWidth - shown->width) / 2, row = shown->height - 40;
    move_pointer(left + 350, row);
    press("click");
    move_pointer(left + 287, row);
    press("click");
  });
  EXPECT_GE(saved, 1) << "the running timer's seconds were lost; window " << describe_geometry();
  EXPECT_LE(saved, most());
}

// The local time as the strip's clock shows it, `minutes_back` minutes ago.
std::string clock_text(int minutes_back = 0) {
  const std::time_t now = std::time(nullptr) - minutes_back * 60;
  std::tm local{};
  localtime_r(&now, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

// Nobody opens the card: the strip's glance still follows the clock and a
// real player, as the page reports after painting it.
TEST_F(ProgramWindow, TheCollapsedGlanceFollowsTheClockAndAPlayingTrack) {
  const std::string track = home.root() + "/lagu.ogg";
  ASSERT_EQ(run_program({"sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Lagu Pagi",
                         "--comment", "ARTIST=Penyanyi", track, "synth", "30", "sine", "440"}),
            0);
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  move_pointer(40, kScreenHeight - 40);

  // The first report of a glance that `matches`, from report `from` on.
  auto next_glance = [&](size_t from, const std::function<bool(const std::string&)>& matches,
                         std::chrono::milliseconds limit) -> std::optional<size_t> {
    std::optional<size_t> found;
    eventually(
        [&] {
          const auto all = drawn();
          for (size_t i = from; i < all.size(); ++i) {
            if (matches(all[i].glance)) {
              found = i;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  };
  const std::string clock_prefix = "Peloryx ";
  auto shows_clock = [&](const std::string& g) { return g.rfind(clock_prefix, 0) == 0; };
  // With a prayer less than 45 minutes away the idle glance counts down to
  // it instead of showing the time ("Subuh 34m lagi").
  auto shows_prayer = [](const std::string& g) { return g.size() > 7 && g.ends_with("m lagi"); };
  auto shows_idle = [&](const std::string& g) { return shows_clock(g) || shows_prayer(g); };
  auto is_now = [&](const std::string& g) {
    const std::string time = g.substr(clock_prefix.size());
    return time == clock_text() || time == clock_text(1);
  };

  // The idle glance shows the time of day (or the coming prayer).
  const auto first = next_glance(0, shows_idle, 20s);
  ASSERT_TRUE(first.has_value()) << "no idle glance drawn";
  if (shows_clock(drawn()[*first].glance)) {
    EXPECT_TRUE(is_now(drawn()[*first].glance)) << drawn()[*first].glance;
  }

  // A track starts playing: its title takes the glance's place.
  ChildProcess player({"mpv", "--ao=null", "--vo=null", "--no-terminal", "--loop-file=inf", track},
                      {{"DBUS_SESSION_BUS_ADDRESS", buses.session.address()}});
  const auto playing = next_glance(
      *first, [](const std::string& g) { return g == "Lagu Pagi"; }, 30s);
  ASSERT_TRUE(playing.has_value()) << "the playing track's title is not drawn; last glance "
                                   << (drawn().empty() ? "" : drawn().back().glance);
  EXPECT_NE(drawn()[*playing].state, "expanded");
  EXPECT_EQ(drawn()[*playing].height, kIdle.height);

  // The player leaves: the idle glance is back.
  player.kill();
  const auto back = next_glance(*playing, shows_idle, 20s);
  ASSERT_TRUE(back.has_value()) << "the glance keeps the gone track";
  const std::string back_text = drawn()[*back].glance;

  // The minute turns and the strip shows it without being touched: the new
  // time, or one minute less to the prayer.
  const auto turned = next_glance(
      *back, [&](const std::string& g) { return shows_idle(g) && g != back_text; }, 90s);
  ASSERT_TRUE(turned.has_value()) << "the glance stays at " << back_text;
  const std::string new_text = drawn()[*turned].glance;
  if (shows_clock(new_text)) {
    EXPECT_TRUE(is_now(new_text)) << new_text << " at " << clock_text();
  }
  for (const auto& d : drawn()) EXPECT_NE(d.state, "expanded") << "the card opened by itself";
}

// Whether any web process of the program runs Web Audio's pipeline: its
// source task thread ("webaudioSrcTask") and the pad thread beside it
// ("webaudioSrc:src") live only while the page's audio context runs. WebKit
// may keep more than one web process, so every one is looked at.
bool runs_web_audio(pid_t program) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path().string() + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    if (std::atoi(stat.c_str() + stat.find(' ', close + 3) + 1) != program) continue;
    if (read_file(entry.path().string() + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    for (const auto& task :
         std::filesystem::directory_iterator(entry.path().string() + "/task", error)) {
      if (read_file(task.path().string() + "/comm").rfind("webaudioSrc", 0) == 0) return true;
    }
  }
  return false;
}

TEST_F(ProgramWindow, ATabStepsClickLeavesNoSoundRunningOnceItHasEnded) {
  start_program();
  ASSERT_TRUE(settles_at(kIdle, 30s)) << describe_geometry();
  open_tab("1", "media");
  key("Right");  // a tab step plays the click
  // The first sound of a fresh home may wait for GStreamer to list its
  // plugins; then its threads show, and go once the sound has ended.
  ASSERT_TRUE(eventually([&] { return runs_web_audio(app.pid()); }, 30s))
      << "the click started no Web Audio; tab step drawn: "
      << wait_drawn("expanded", "pomodoro", 0, 1s).has_value();
  EXPECT_TRUE(eventually([&] { return !runs_web_audio(app.pid()); }, 30s))
      << "Web Audio keeps running after the click has ended";
  EXPECT_TRUE(wait_drawn("expanded", "pomodoro")) << "the tab step did not happen";
}

}  // namespace
}  // namespace peloryx::testing
