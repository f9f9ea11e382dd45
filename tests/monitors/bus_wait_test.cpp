#include "monitors/bus_wait.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;

TEST(BusSocketPath, TakesThePathOfOneUnixEntryOnly) {
  struct Case {
    const char* address;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"unix:path=/var/run/dbus/system_bus_socket", "/var/run/dbus/system_bus_socket"},
      {"unix:path=/tmp/a%20b/bus", "/tmp/a b/bus"},
      {"unix:path=/run/bus,guid=0123456789abcdef", "/run/bus"},
      {"unix:guid=0123456789abcdef,path=/run/bus", "/run/bus"},
      {"unix:abstract=/tmp/dbus-x", std::nullopt},
      {"unix:path=/run/a;unix:path=/run/b", std::nullopt},
      {"tcp:host=127.0.0.1,port=4000", std::nullopt},
      {"unix:path=relative/bus", std::nullopt},
      {"unix:path=", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_socket_path(c.address), c.path) << c.address;
}

// A bus daemon's socket: bound in the folder, as dbus-daemon does.
int bind_socket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class BusWait : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds delay) {
    done = std::async(std::launch::async, [this, delay] {
      const bool going_on =
          rest_before_reconnect(source.get_token(), "unix:path=" + socket_path, delay);
      returned = true;
      return going_on;
    });
  }

  testing::TempHome home;
  std::string socket_path = home.root() + "/system_bus";
  std::stop_source source;
  std::atomic<bool> returned{false};
  std::future<bool> done;
};

// With no socket the rest lasts until the socket is made, however long
// that takes, and ends soon after it is.
TEST_F(BusWait, WithoutTheSocketRestsUntilItIsCreated) {
  start(50ms);
  std::this_thread::sleep_for(600ms);  // a dozen pauses of the old kind
  EXPECT_FALSE(returned);

  const int fd = bind_socket(socket_path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  ::close(fd);
}

TEST_F(BusWait, WithTheSocketThereRestsForTheDelay) {
  const int fd = bind_socket(socket_path);  // a daemon that refuses, say
  ASSERT_GE(fd, 0);
  const auto began = std::chrono::steady_clock::now();
  start(200ms);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
  ::close(fd);
}

TEST_F(BusWait, AStopEndsTheRestAtOnce) {
  start(50ms);
  std::this_thread::sleep_for(100ms);
  source.request_stop();
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

// A folder that is not there cannot be watched: the rest is the plain delay.
TEST_F(BusWait, AMissingFolderFallsBackToTheDelay) {
  socket_path = home.root() + "/no/such/folder/bus";
  start(50ms);
  ASSERT_EQ(done.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace peloryx::monitors
