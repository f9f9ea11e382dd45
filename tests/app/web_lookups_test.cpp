// The two web-service commands, lyrics and location, as the program's one
// command table runs them, against a local server that never answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "contract/command_args.hpp"
#include "core/command_table.hpp"
#include "core/http_client.hpp"
#include "monitors/lyrics.hpp"
#include "reminders/prayer_commands.hpp"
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
