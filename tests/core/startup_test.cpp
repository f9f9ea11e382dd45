// The real program, started the way a user starts it, in a private home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/build_paths.hpp"
#include "support/captured_process.hpp"
#include "support/setup_tools.hpp"
#include "support/temp_home.hpp"
#include "support/x_session.hpp"

namespace peloryx {
namespace {

using namespace std::chrono_literals;
using testing::CapturedProcess;
using testing::eventually;

constexpr const char* kDuplicate = "Peloryx sudah berjalan di sistem. Menutup instance duplikat.\n";

int64_t query_int(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t value = -1;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      value = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

// A visible top-level window of process `pid` named "Peloryx".
bool window_shown(int pid) {
  return testing::run_capture({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                               std::to_string(pid), "--name", "^Peloryx$"})
             .status == 0;
}

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testing::has_display()); }
  testing::TempHome home;
  std::string db_path() const { return home.data_dir() + "/peloryx.db"; }
  CapturedProcess start() { return CapturedProcess({PELORYX_BINARY}); }
  bool socket_ready() const {
    return std::filesystem::exists(home.runtime_dir() + "/peloryx.sock");
  }
};

TEST_F(Startup, FirstStartCreatesItsDataAndASecondStartLeaves) {
  CapturedProcess first = start();
  ASSERT_TRUE(
      eventually([&] { return query_int(db_path(), "SELECT COUNT(*) FROM todos") == 2; }, 20s))
      << first.stderr_text();
  ASSERT_TRUE(eventually([&] { return socket_ready(); }, 10s));
  EXPECT_EQ(mode_of(home.data_dir()), 0700u);
  EXPECT_EQ(mode_of(db_path()), 0600u);
  EXPECT_EQ(query_int(db_path(),
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                      "('settings','todos','shelf_items','clipboard_items','water_log')"),
            5);
  EXPECT_EQ(
      query_int(db_path(), "SELECT COUNT(*) FROM settings WHERE key != 'todoLastClearedDate'"), 29);

  CapturedProcess second = start();
  EXPECT_EQ(second.wait_exit(15s), 0);
  EXPECT_EQ(second.stderr_text(), kDuplicate);
  EXPECT_TRUE(first.running());

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0) << first.stderr_text();
}

TEST_F(Startup, ManyQueuedProbesDoNotMakeALaterStartHang) {
  CapturedProcess first = start();
  ASSERT_TRUE(eventually([&] { return socket_ready(); }, 20s)) << first.stderr_text();
  const std::string path = home.runtime_dir() + "/peloryx.sock";
  std::vector<int> fds;
  // More than the kernel's largest listen queue.
  for (int i = 0; i < 4500; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fds.push_back(fd);
  }
  // The running instance accepts and closes them: each probe sees its end.
  // The guard accepts on the GUI loop once the display is open, which on a
  // machine busy on every processor can take long: Mesa's first start moves
  // a thread onto each of them in turn.
  EXPECT_TRUE(eventually(
      [&] {
        char c;
        return ::read(fds.front(), &c, 1) == 0 && ::read(fds[100], &c, 1) == 0;
      },
      120s))
      << first.stderr_text();
  CapturedProcess later = start();
  EXPECT_EQ(later.wait_exit(15s), 0);
  EXPECT_EQ(later.stderr_text(), kDuplicate);
  for (int fd : fds) ::close(fd);
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(15s), 0);
}

TEST_F(Startup, AStaleSocketIsClearedAndBoundAgain) {
  const std::string path = home.runtime_dir() + "/peloryx.sock";
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the file stays, nobody listens
  }
  CapturedProcess first = start();
  ASSERT_TRUE(
      eventually([&] { return query_int(db_path(), "SELECT COUNT(*) FROM todos") == 2; }, 20s));
  CapturedProcess second = start();
  EXPECT_EQ(second.wait_exit(15s), 0);
  EXPECT_EQ(second.stderr_text(), kDuplicate) << "the first start holds the guard again";
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait_exit(15s), 0);
}

TEST_F(Startup, AFileThatIsNotADatabaseRunsInMemoryAndStaysUntouched) {
  const std::string garbage = "dies ist keine Datenbank\n" + std::string(5000, '#');
  testing::write_file(db_path(), garbage);
  CapturedProcess app = start();
  ASSERT_TRUE(eventually([&] { return socket_ready(); }, 20s)) << app.stderr_text();
  ASSERT_TRUE(eventually(
      [&] { return app.stderr_text().find("[Peloryx Backend]") != std::string::npos; }, 10s));
  // The window shows at the start-up step, in the same turn that starts the
  // background tasks: by then the program has done its start on the
  // in-memory copy.
  ASSERT_TRUE(eventually([&] { return window_shown(app.pid()); }, 30s)) << app.stderr_text();
  EXPECT_TRUE(app.running());
  EXPECT_EQ(testing::read_file(db_path()), garbage);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(15s), 0);
}

}  // namespace
}  // namespace peloryx
