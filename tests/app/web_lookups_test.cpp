// The two web-service commands, lyrics and location, as the program's one
// command table runs them, against a local server that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "contract/command_args.hpp"
#include "core/command_table.hpp"
#include "core/http_client.hpp"
#include "monitors/lyrics.hpp"
#include "reminders/prayer_commands.hpp"
#include "support/fake_fetch.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace peloryx::app {
namespace {

// Takes connections into its backlog and never reads a byte of them: every
// request waits out its client's limit.
class SilentServer {
 public:
  SilentServer() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(m_fd, 64), 0);
    EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~SilentServer() { ::close(m_fd); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  const std::string& url() const { return m_url; }

 private:
  int m_fd;
  std::string m_url;
};

// Answers in the order they came, each under its command's name.
class AnswerLog {
 public:
  core::Responder responder(std::string name, std::promise<core::CommandResult>& done) {
    return [this, name, &done](core::CommandResult result) {
      {
        std::lock_guard lock(m_mutex);
        m_order.push_back(name);
      }
      done.set_value(std::move(result));
    };
  }
  std::vector<std::string> order() {
    std::lock_guard lock(m_mutex);
    return m_order;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_order;
};

// A location asked for while lyrics lookups wait on a dead network gets its
// own limit from the moment it was asked: it fails first, long before the
// lookups that came before it.
TEST(WebLookups, ALocationIsNotHeldBehindWaitingLyricsLookups) {
  using namespace std::chrono_literals;
  SilentServer server;
  // Each lyrics call waits out two requests; the location one of its own,
  // far shorter, so a busy machine cannot swap their order.
  const monitors::LyricsLookup lyrics(server.url(),
                                      {2500, 64 * 1024, "", core::peloryx_user_agent()});
  const core::HttpClient location({1000, 64 * 1024, "", core::peloryx_user_agent()});
  core::CommandTable table(nullptr);  // the program's pools
  table.bind("get_lyrics", [&lyrics](const core::CommandCall& call) {
    return monitors::lyrics_to_json(
        lyrics.find(call.args.get(core::arg::get_lyrics::kTitle), "Band", 0));
  });
  table.bind("detect_location", [&location, &server](const core::CommandCall&) {
    return reminders::detect_location_with(location, server.url());
  });

  AnswerLog log;
  constexpr int kLyrics = 4;
  std::vector<std::promise<core::CommandResult>> lyrics_done(kLyrics);
  for (int i = 0; i < kLyrics; ++i) {
    ASSERT_TRUE(table.handle_invoke("get_lyrics", {{"title", "Lagu " + std::to_string(i)}},
                                    log.responder("lyrics", lyrics_done[i])));
  }
  std::promise<core::CommandResult> location_done;
  ASSERT_TRUE(table.handle_invoke("detect_location", Json::object(),
                                  log.responder("location", location_done)));

  auto location_answer = location_done.get_future();
  ASSERT_EQ(location_answer.wait_for(120s), std::future_status::ready);
  const core::CommandResult located = location_answer.get();
  EXPECT_FALSE(located.ok);
  EXPECT_EQ(located.error, "Koneksi deteksi lokasi aman gagal: waktu permintaan habis");
  for (auto& done : lyrics_done) {
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(120s), std::future_status::ready);
    const core::CommandResult found = answer.get();
    EXPECT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.value, Json::array());
  }
  const auto order = log.order();
  ASSERT_EQ(order.size(), kLyrics + 1u);
  EXPECT_EQ(order.front(), "location") << "the location waited for a lookup to free a worker";
}

// A location that waits for its lane's worker keeps its limit from the
// call: the request it then makes gets only what is left of it, so it
// never answers later than one lookup's limit after it was asked.
TEST(WebLookups, ALocationThatWaitedForAWorkerHasOnlyTheRestOfItsLimit) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  testing::TempHome home;
  // Answers at once, naming as its city the time limit it was given.
  const std::string echo = testing::write_fake_fetch(
      home.root(), {"echoes its limit", "printf '200\\n{\"city\":\"%s\"}' \"$2\"\n"});
  const core::HttpClient client({core::kRequestTimeoutMs, 64 * 1024, "", ""}, echo);
  std::promise<void> held;
  std::shared_future<void> release = held.get_future().share();
  core::CommandTable table(nullptr, 1, 1, core::LookupLanes{1, {}});
  struct Release {
    std::promise<void>& held;
    bool done = false;
    void now() {
      if (!done) held.set_value();
      done = true;
    }
    ~Release() { now(); }  // before the table joins its workers
  } let_go{held};
  std::atomic<int> runs{0};
  table.bind(
      "detect_location",
      [&](const core::CommandCall& call) {
        if (runs++ == 0) static_cast<void>(release.wait_for(60s));  // holds the one worker
        return reminders::detect_location_with(client, "https://127.0.0.1:1/", call.due);
      },
      reminders::detect_location_unserved());

  std::promise<core::CommandResult> first, second;
  ASSERT_TRUE(table.handle_invoke("detect_location", Json::object(),
                                  [&](core::CommandResult r) { first.set_value(std::move(r)); }));
  ASSERT_TRUE(table.handle_invoke("detect_location", Json::object(),
                                  [&](core::CommandResult r) { second.set_value(std::move(r)); }));
  const auto asked = Clock::now();
  // The second waits for the worker a good part of its limit.
  std::this_thread::sleep_until(asked + 1500ms);
  const auto freed = Clock::now();
  let_go.now();

  auto answer = second.get_future();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  const core::CommandResult located = answer.get();
  ASSERT_EQ(first.get_future().wait_for(60s), std::future_status::ready);
  if (!located.ok) {
    // A machine so busy that its whole limit passed before the worker was
    // freed: it was answered unserved, on time.
    EXPECT_EQ(located.error, "Koneksi deteksi lokasi aman gagal: waktu permintaan habis");
    EXPECT_GE(freed - asked, std::chrono::milliseconds(core::kRequestTimeoutMs));
    return;
  }
  const long given = std::stol(located.value["city"].get<std::string>());
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(freed - asked);
  EXPECT_GT(given, 0);
  EXPECT_LE(given, core::kRequestTimeoutMs - waited.count())
      << "the request had its whole limit after waiting " << waited.count() << " ms";
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The processes whose parent is this one: the fetch programs of the
// lookups under way.
size_t child_count() {
  const std::string self = std::to_string(::getpid());
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == self) ++n;
  }
  return n;
}

// A flood of lyrics lookups on a dead network holds a few workers and their
// fetch programs, not one each: the rest wait and, past their wait, answer
// as a lookup that found nothing. A location asked for meanwhile runs in its
// own lane at once and fails within its own limit, before any lyrics answer.
TEST(WebLookups, ManyWaitingLyricsLookupsHoldFewWorkersAndTheLocationStillAnswersInTime) {
  using namespace std::chrono_literals;
  SilentServer server;
  const monitors::LyricsLookup lyrics(server.url(),
                                      {2500, 64 * 1024, "", core::peloryx_user_agent()});
  const core::HttpClient location({1000, 64 * 1024, "", core::peloryx_user_agent()});
  const size_t kLane = core::LookupLanes{}.most;  // the program's lanes
  core::CommandTable table(nullptr);
  core::Unserved lyrics_unserved = monitors::lyrics_unserved();
  lyrics_unserved.wait = 4s;  // shorter than the lookups ahead, longer than the location's limit
  table.bind(
      "get_lyrics",
      [&lyrics](const core::CommandCall& call) {
        return monitors::lyrics_to_json(
            lyrics.find(call.args.get(core::arg::get_lyrics::kTitle), "Band", 0));
      },
      lyrics_unserved);
  table.bind(
      "detect_location",
      [&location, &server](const core::CommandCall&) {
        return reminders::detect_location_with(location, server.url());
      },
      reminders::detect_location_unserved());
  const size_t threads_before = thread_count();
  const size_t children_before = child_count();

  AnswerLog log;
  constexpr int kLyrics = 16;
  std::vector<std::promise<core::CommandResult>> lyrics_done(kLyrics);
  for (int i = 0; i < kLyrics; ++i) {
    ASSERT_TRUE(table.handle_invoke("get_lyrics", {{"title", "Lagu " + std::to_string(i)}},
                                    log.responder("lyrics", lyrics_done[i])));
  }
  std::promise<core::CommandResult> location_done;
  ASSERT_TRUE(table.handle_invoke("detect_location", Json::object(),
                                  log.responder("location", location_done)));
  // Each lane's workers, one watch over the waits; GLib may add a thread
  // of its own for the child processes.
  EXPECT_LE(thread_count(), threads_before + kLane + 1 + 1 + 2);

  size_t most_children = 0;
  auto location_answer = location_done.get_future();
  std::vector<std::future<core::CommandResult>> lyrics_answers;
  for (auto& done : lyrics_done) lyrics_answers.push_back(done.get_future());
  const auto all_in = [&] {
    const size_t children = child_count();
    if (children > children_before)
      most_children = std::max(most_children, children - children_before);
    if (location_answer.wait_for(0s) != std::future_status::ready) return false;
    for (auto& answer : lyrics_answers) {
      if (answer.wait_for(0s) != std::future_status::ready) return false;
    }
    return true;
  };
  ASSERT_TRUE(peloryx::testing::eventually(all_in, 120s));
  EXPECT_LE(most_children, kLane + 1) << "a fetch program for each waiting lookup";

  const core::CommandResult located = location_answer.get();
  EXPECT_FALSE(located.ok);
  EXPECT_EQ(located.error, "Koneksi deteksi lokasi aman gagal: waktu permintaan habis");
  for (auto& answer : lyrics_answers) {
    const core::CommandResult found = answer.get();
    EXPECT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.value, Json::array());
  }
  const auto order = log.order();
  ASSERT_EQ(order.size(), kLyrics + 1u);
  EXPECT_EQ(order.front(), "location") << "the location waited for a lookup to free a worker";
}

}  // namespace
}  // namespace peloryx::app
