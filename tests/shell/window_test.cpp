// Placing and sizing the real window on two monitors of a private display.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "util/gui_thread.hpp"
#include "shell/window_commands.hpp"
#include "shell_fixture.hpp"
#include "support/contract_records.hpp"

using namespace peloryx;
using namespace peloryx::testing;

namespace {

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Geometry& g) {
  return os << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

Geometry read_back(GtkWindow* window) {
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window));
  Geometry g{};
  if (!w) return g;
  gdk_window_get_origin(w, &g.x, &g.y);
  g.width = gdk_window_get_width(w);
  g.height = gdk_window_get_height(w);
  return g;
}

}  // namespace

class WindowTest : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Two side-by-side monitors; LEFT takes over the screen's output, which
    // retires the automatic full-width monitor.
    // They live as long as GDK's connection: set them once per process.
    static const bool monitors_set = set_randr_monitor("LEFT", 0, 0, 1280, 1024, true) &&
                                     set_randr_monitor("RIGHT", 1280, 0, 1280, 1024);
    ASSERT_TRUE(monitors_set);
    shell::Shell::set_monitor_source(&randr_monitors<shell::MonitorGeometry>);
    std::optional<size_t> primary;
    ASSERT_EQ(shell::Shell::list_monitors(&primary).size(), 2u);
    start();
  }

  // Runs a command the way the bridge does and pumps the loop meanwhile.
  // The answer lands in shared storage: a late reply after a timed-out wait
  // must not write into a finished test's stack.
  core::CommandResult invoke(const std::string& name, Json args) {
    auto result = std::make_shared<std::optional<core::CommandResult>>();
    EXPECT_TRUE(commands->handle_invoke(name, std::move(args), [result](core::CommandResult r) {
      util::post_to_gui([result, r = std::move(r)] { *result = r; });
    }));
    EXPECT_TRUE(pump_until([&] { return result->has_value(); }, 60000));
    return result->value_or(core::CommandResult::failure("timeout"));
  }

  void TearDown() override {
    ShellFixture::TearDown();
    shell::Shell::set_monitor_source(nullptr);
  }

  bool settles_at(const Geometry& expected) {
    return pump_until([&] { return read_back(the_shell->window()) == expected; }, 20000);
  }
};

TEST_F(WindowTest, SetupPlacesAtTheTopCentreOfTheMonitorAtTheOrigin) {
  shell::place_for_setup(*the_window, shell::shell_monitors);
  EXPECT_TRUE(settles_at({370, 0, 540, 50})) << read_back(the_shell->window());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(the_shell->window())));
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(the_shell->window()));
  EXPECT_TRUE(gdk_window_get_visual(w) == gdk_screen_get_rgba_visual(gdk_window_get_screen(w)));
  EXPECT_FALSE(gtk_window_get_decorated(the_shell->window()));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(the_shell->window()));
}

TEST_F(WindowTest, ResizeFollowsTheTargetMonitorAndOffsets) {
  auto r = invoke("resize_pelora", {{"width", 190},
                                    {"height", 34},
                                    {"offsetX", 10},
                                    {"offsetY", 4},
                                    {"targetMonitor", "RIGHT"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(settles_at({1280 + (1280 - 190) / 2 + 10, 4, 190, 34}))
      << read_back(the_shell->window());

  // Unknown name: the primary (or first) monitor, default width 210.
  r = invoke("resize_pelora", {{"height", 228}, {"targetMonitor", "gone"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(settles_at({(1280 - 210) / 2, 0, 210, 228})) << read_back(the_shell->window());

  // Huge and negative inputs are clamped, never wrapped.
  r = invoke("resize_pelora", {{"width", 4294967295u},
                               {"height", 4294967295u},
                               {"offsetX", -2147483648LL},
                               {"offsetY", 2147483647}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(pump_until([&] { return read_back(the_shell->window()).width != 210; }, 20000));
  const Geometry g = read_back(the_shell->window());
  EXPECT_EQ(g.width, 8192);
  EXPECT_LE(g.x, -1280);

  r = invoke("resize_pelora", {{"height", -1}});
  EXPECT_FALSE(r.ok);
}

TEST_F(WindowTest, MonitorsAreListedAndTheWindowHides) {
  auto r = invoke("get_monitors", Json::object());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 2u) << r.value.dump();
  for (const auto& m : r.value) {
    EXPECT_TRUE(testing_support::written_as_record(m, "MonitorInfo"));
    EXPECT_EQ(m["width"], 1280);
    EXPECT_EQ(m["height"], 1024);
  }
  EXPECT_EQ(r.value[0]["is_primary"].get<bool>() + r.value[1]["is_primary"].get<bool>(), 1)
      << r.value.dump();

  r = invoke("hide_window", Json::object());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(the_shell->window())));
}

TEST_F(WindowTest, CommandsWithoutAWindowAnswerAnError) {
  the_shell.reset();
  auto r = invoke("resize_pelora", {{"height", 34}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Jendela utama tidak ditemukan");
  EXPECT_TRUE(invoke("get_monitors", Json::object()).ok);
}

// The page's resize sender does not wait for answers: a burst of resizes
// must leave the window at the last size sent.
TEST_F(WindowTest, QuickResizesEndAtTheLastSizeSent) {
  for (int round = 0; round < 3; ++round) {
    const int base = 100 + round * 50;
    const Json sent = run_js(view(), "const base = " + std::to_string(base) + R"JS(;
      const calls = [];
      for (let h = base; h < base + 40; h++) calls.push(window.__PELORYX__.invoke('resize_pelora', {width: 300, height: h}));
      await Promise.all(calls);
      return calls.length;)JS");
    ASSERT_EQ(sent, 40);
    EXPECT_TRUE(settles_at({(1280 - 300) / 2, 0, 300, base + 39}))
        << "round " << round << ": " << read_back(the_shell->window());
  }
}

// A page that tells when it has painted gets the larger size first, in the
// old window, placed where it will lie on screen; the window grows when the
// page has painted that size. Until then the old window shows the middle of
// the new picture, so the strip never appears beside its place. A smaller
// size waits the same way.
TEST_F(WindowTest, AResizedWindowWaitsForThePageToPaintItsSize) {
  auto r = invoke("resize_pelora", {{"width", 190}, {"height", 34}});
  ASSERT_TRUE(r.ok) << r.error;
  const Geometry strip{(1280 - 190) / 2, 0, 190, 34};
  ASSERT_TRUE(settles_at(strip)) << read_back(the_shell->window());
  // The page hears that the window waits for its word.
  ASSERT_EQ(
      run_js(view(),
             "return await window.__PELORYX__.painted(innerWidth, innerHeight) === true ? 1 : 0;"),
      1);

  r = invoke("resize_pelora", {{"width", 580}, {"height", 228}});
  ASSERT_TRUE(r.ok) << r.error;
  // The view has the card's size at once, its middle in the strip's window.
  ASSERT_TRUE(pump_until(
      [&] { return run_js(view(), "return innerWidth + 'x' + innerHeight;") == "580x228"; },
      10000));
  GtkAllocation area;
  gtk_widget_get_allocation(GTK_WIDGET(view()), &area);
  EXPECT_EQ(area.x, -(580 - 190) / 2);
  EXPECT_EQ(area.y, 0);
  EXPECT_EQ(read_back(the_shell->window()), strip);

  // Another size than the one waited for grows nothing.
  ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(300, 100); return 1;"), 1);
  pump_for(100);
  EXPECT_EQ(read_back(the_shell->window()), strip);

  ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(580, 228); return 1;"), 1);
  EXPECT_TRUE(settles_at({(1280 - 580) / 2, 0, 580, 228})) << read_back(the_shell->window());
  EXPECT_TRUE(pump_until(
      [&] {
        gtk_widget_get_allocation(GTK_WIDGET(view()), &area);
        return area.x == 0 && area.y == 0 && area.width == 580 && area.height == 228;
      },
      10000));

  // Shrinking waits the same way: the view takes the strip's size where the
  // strip will lie, and the card's window stays until the page has painted it.
  const Geometry card{(1280 - 580) / 2, 0, 580, 228};
  r = invoke("resize_pelora", {{"width", 190}, {"height", 34}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(pump_until(
      [&] { return run_js(view(), "return innerWidth + 'x' + innerHeight;") == "190x34"; }, 10000));
  gtk_widget_get_allocation(GTK_WIDGET(view()), &area);
  EXPECT_EQ(area.x, (580 - 190) / 2);
  EXPECT_EQ(area.y, 0);
  EXPECT_EQ(read_back(the_shell->window()), card);
  ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(190, 34); return 1;"), 1);
  EXPECT_TRUE(settles_at(strip)) << read_back(the_shell->window());
}

// Memory is given back a while after the card shrinks to the strip, unless
// the card opens again: an opening asked for meanwhile puts the release off
// from the moment it is asked, not from when the window has grown, which
// waits for the page to paint the card. Nothing is given back while the
// page starts.
TEST_F(WindowTest, AnOpeningWaitingForThePageIsNotSlowedByAMemoryRelease) {
  const Geometry strip{(1280 - 190) / 2, 0, 190, 34};
  const Geometry card{(1280 - 580) / 2, 0, 580, 228};
  auto resize = [&](const Geometry& g, bool paint) {
    auto r = invoke("resize_pelora", {{"width", g.width}, {"height", g.height}});
    ASSERT_TRUE(r.ok) << r.error;
    const std::string size = std::to_string(g.width) + "x" + std::to_string(g.height);
    ASSERT_TRUE(pump_until(
        [&] { return run_js(view(), "return innerWidth + 'x' + innerHeight;") == size; }, 10000));
    if (paint) {
      ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(" + std::to_string(g.width) +
                                   ", " + std::to_string(g.height) + "); return 1;"),
                1);
      ASSERT_TRUE(settles_at(g)) << read_back(the_shell->window());
    }
  };
  // Before the page's first word the window is being placed, not closed.
  resize(card, false);
  resize(strip, false);
  ASSERT_TRUE(settles_at(strip)) << read_back(the_shell->window());
  pump_for(1600);
  EXPECT_EQ(the_shell->memory_releases(), 0u);
  resize(strip, true);
  resize(card, true);

  // Opened again while the release waits: none comes while the page has
  // not painted the card. Counted once the view has the card's size (a busy
  // machine may get there after the release was due).
  resize(strip, true);
  resize(card, false);
  const uint64_t asked = the_shell->memory_releases();
  pump_for(1600);
  EXPECT_EQ(the_shell->memory_releases(), asked);
  EXPECT_EQ(read_back(the_shell->window()), strip);
  ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(580, 228); return 1;"), 1);
  ASSERT_TRUE(settles_at(card)) << read_back(the_shell->window());

  // Left as the strip: memory is given back once.
  const uint64_t before = the_shell->memory_releases();
  resize(strip, true);
  EXPECT_TRUE(pump_until([&] { return the_shell->memory_releases() == before + 1; }, 20000));
  pump_for(200);
  EXPECT_EQ(the_shell->memory_releases(), before + 1);
}

// What the page's start used and freed is given back once its first picture
// shows, as after a collapse, and once only; an opening asked for before
// then puts it off, as it puts off a collapse's.
TEST_F(WindowTest, TheStartsMemoryIsGivenBackOnceTheFirstPictureShows) {
  const Geometry strip{(1280 - 190) / 2, 0, 190, 34};
  const Geometry card{(1280 - 580) / 2, 0, 580, 228};
  auto resize = [&](const Geometry& g) {
    auto r = invoke("resize_pelora", {{"width", g.width}, {"height", g.height}});
    ASSERT_TRUE(r.ok) << r.error;
    const std::string size = std::to_string(g.width) + "x" + std::to_string(g.height);
    ASSERT_TRUE(pump_until(
        [&] { return run_js(view(), "return innerWidth + 'x' + innerHeight;") == size; }, 10000));
  };
  auto painted = [&](const Geometry& g) {
    ASSERT_EQ(run_js(view(), "await window.__PELORYX__.painted(" + std::to_string(g.width) + ", " +
                                 std::to_string(g.height) + "); return 1;"),
              1);
  };
  // Placed at start; the first picture is the page's first state drawn.
  resize(strip);
  ASSERT_TRUE(settles_at(strip)) << read_back(the_shell->window());
  EXPECT_EQ(the_shell->memory_releases(), 0u);
  painted(strip);
  EXPECT_TRUE(pump_until([&] { return the_shell->memory_releases() == 1; }, 20000))
      << "nothing given back after the first picture";
  pump_for(1500);
  EXPECT_EQ(the_shell->memory_releases(), 1u);

  // Another start, opened as soon as the page has drawn its first state:
  // the opening waits for the page's card with no release in its way.
  the_window.reset();
  the_shell.reset();
  start();
  resize(strip);
  ASSERT_TRUE(settles_at(strip)) << read_back(the_shell->window());
  // Counted from the moment the opening is asked for (a busy machine may
  // get there after the release was due).
  painted(strip);
  resize(card);
  const uint64_t asked = the_shell->memory_releases();
  pump_for(1600);
  EXPECT_EQ(the_shell->memory_releases(), asked) << "given back while the opening waits";
  painted(card);
  ASSERT_TRUE(settles_at(card)) << read_back(the_shell->window());
  resize(strip);
  painted(strip);
  ASSERT_TRUE(settles_at(strip)) << read_back(the_shell->window());
  EXPECT_TRUE(pump_until([&] { return the_shell->memory_releases() == asked + 1; }, 20000))
      << "nothing given back after the collapse";
}
