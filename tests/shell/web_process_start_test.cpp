// The real program in a real window whose web processes are killed the moment
// they appear, before they can start: the program must outlive that, and
// either come back once they live again or leave with a line of its own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/restart.hpp"
#include "support/build_paths.hpp"
#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"
#include "support/x_session.hpp"

namespace peloryx::testing {
namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
const WindowGeometry kIdle{(kScreenWidth - 190) / 2, 0, 190, 34};

constexpr const char* kRestartLine = "[Peloryx] Galat fatal; program dijalankan ulang";
constexpr const char* kGaveUpLine =
    "[Peloryx] Galat fatal; program sudah 4 kali dijalankan ulang berturut-turut, tidak dicoba "
    "lagi";
constexpr const char* kDuplicate = "Peloryx sudah berjalan di sistem. Menutup instance duplikat.\n";

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The parent of `pid` from /proc; nothing once it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  pid_t parent = 0;
  const char* at = stat.data() + close + 4;  // after ") S "
  if (std::from_chars(at, stat.data() + stat.size(), parent).ec != std::errc()) return std::nullopt;
  return parent;
}

// Kills every web process under the program the moment it shows, until
// stopped: the web process then dies before it could tell the program its
// id. Only ever touches the program's own children. Each process is looked
// up once (listing /proc is cheap, reading every entry is not); the
// program's children are looked at again until they have become what they
// start (a new child carries the program's name until it has started
// WebKit's).
class WebProcessKiller {
 public:
  explicit WebProcessKiller(pid_t program)
      : m_thread([this, program](std::stop_token stop) {
          enum class Seen { Other, Child, Killed };
          std::map<pid_t, Seen> known;
          while (!stop.stop_requested() && m_killing) {
            std::set<pid_t> present;
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
              const std::string name = entry.path().filename().string();
              pid_t pid = 0;
              if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr !=
                  name.data() + name.size())
                continue;
              present.insert(pid);
              auto [it, fresh] = known.try_emplace(pid, Seen::Other);
              if (fresh && parent_of(pid) == program) it->second = Seen::Child;
              if (it->second != Seen::Child) continue;
              const std::string comm = read_file("/proc/" + name + "/comm");
              if (comm.rfind("WebKitWebProces", 0) == 0 && ::kill(pid, SIGKILL) == 0) {
                it->second = Seen::Killed;
                ++m_kills;
              }
            }
            // A number that comes back later is a new process.
            std::erase_if(known, [&](const auto& k) { return !present.count(k.first); });
            const timespec step{0, 1'000'000};
            nanosleep(&step, nullptr);
          }
        }) {}

  // Web processes started from now on are left alone.
  void stop() {
    m_killing = false;
    if (m_thread.joinable()) m_thread.join();
  }
  size_t kills() const { return m_kills; }  // only after stop()

 private:
  std::atomic<bool> m_killing{true};
  size_t m_kills = 0;
  std::jthread m_thread;
};

class WebProcessStart : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(display.ok()) << "Xvfb did not start"; }
  void TearDown() override {
    if (HasFailure()) std::cerr << "program output:\n" << output() << "\n";
  }

  void start_program() {
    log_path = home.root() + "/program.log";
    app = start_logged_program(program_env(display), log_path);
  }
  std::string output() const { return log_path.empty() ? "" : read_file(log_path); }
  // Alive and not a zombie; does not reap it, so its exit status stays readable.
  bool alive() const {
    const std::string stat = read_file("/proc/" + std::to_string(app.pid()) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }

  // The program's window, shown and placed by its page.
  bool strip_is_idle() {
    const auto id = find_window(display, "Peloryx");
    return id && window_geometry(display, *id) == kIdle;
  }

  TempHome home;
  VirtualDisplay display{kScreenWidth, kScreenHeight};
  TestBuses buses{home.root()};
  ChildProcess app;
  std::string log_path;
};

TEST_F(WebProcessStart, TheProgramOutlivesWebProcessesKilledAtStartAndComesBackWhenTheyLive) {
  start_program();
  {
    WebProcessKiller killer(app.pid());
    const bool restarted =
        eventually([&] { return count_of(output(), kRestartLine) >= 2 || !alive(); }, 90s);
    killer.stop();
    ASSERT_TRUE(alive()) << "the program ended";
    ASSERT_TRUE(restarted) << "the program never restarted; web processes killed: "
                           << killer.kills();
  }

  // Once web processes live, the page loads and drives the window: its
  // commands place the idle strip at the top centre.
  EXPECT_TRUE(eventually([&] { return strip_is_idle(); }, 60s)) << "the strip does not come back";
  ASSERT_TRUE(alive());

  // Still one program: a second start leaves at once.
  auto env = program_env(display);
  const auto second = run_capture({"sh", "-c", "exec \"$0\" 2>&1", PELORYX_BINARY}, env, 20s);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, kDuplicate);
  EXPECT_TRUE(alive()) << "the second start ended the first";

  // And it leaves the ordinary way, with status 0.
  ::kill(app.pid(), SIGTERM);
  const auto status = app.wait_exit(20s);
  ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// During the pause before a restart the program still holds the
// single-instance guard: a second start then finds it running and leaves,
// and the restarted program, same process, comes back.
TEST_F(WebProcessStart, ASecondStartDuringTheRestartPauseFindsTheRunningProgram) {
  start_program();
  {
    WebProcessKiller killer(app.pid());
    const bool restarting =
        eventually([&] { return count_of(output(), kRestartLine) >= 1 || !alive(); }, 90s);
    killer.stop();
    ASSERT_TRUE(alive()) << "the program ended";
    ASSERT_TRUE(restarting) << "the program never restarted; web processes killed: "
                            << killer.kills();
  }
  // The pause lasts a second; a start gets to the guard well within it.
  ChildProcess second = start_logged_program(program_env(display), home.root() + "/second.log");
  const auto second_status = second.wait_exit(30s);
  ASSERT_TRUE(second_status.has_value()) << "the second start stays: it took over";
  EXPECT_TRUE(WIFEXITED(*second_status) && WEXITSTATUS(*second_status) == 0)
      << "wait status " << *second_status;
  EXPECT_EQ(read_file(home.root() + "/second.log"), kDuplicate);

  // The restarted program is still the one running, and its strip comes back.
  EXPECT_TRUE(eventually([&] { return strip_is_idle() || !alive(); }, 60s));
  ASSERT_TRUE(alive()) << "the restarted program left";
  EXPECT_TRUE(strip_is_idle()) << "the strip does not come back";
  EXPECT_EQ(count_of(output(), kDuplicate), 0u);
}

TEST_F(WebProcessStart, WebProcessesThatNeverLiveEndTheProgramAsAFatalStop) {
  start_program();
  WebProcessKiller killer(app.pid());
  // Pauses of 1, 2, 4 and 8 s between five runs.
  const auto status = app.wait_exit(150s);
  killer.stop();
  ASSERT_TRUE(status.has_value()) << "the program keeps running; restarts: "
                                  << count_of(output(), kRestartLine);
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal "
                                  << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), core::kFatalExitStatus);
  const std::string text = output();
  EXPECT_EQ(count_of(text, kRestartLine), 4u);
  EXPECT_EQ(count_of(text, kGaveUpLine), 1u);
}

}  // namespace
}  // namespace peloryx::testing
