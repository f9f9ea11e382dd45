// The shared D-Bus helpers: private connections and calls that always end.
#include <gtest/gtest.h>
#include <signal.h>

#include "monitors/media.hpp"
#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"
#include "util/dbus.hpp"

namespace peloryx::util {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(DbusAddresses, ComeFromTheEnvironmentWithoutAutolaunch) {
  testing::TempHome home;
  {
    testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/x");
    testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
    EXPECT_EQ(bus_address(BusKind::Session), "unix:path=/tmp/x");
    EXPECT_EQ(bus_address(BusKind::System), "unix:path=/var/run/dbus/system_bus_socket");
  }
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testing::write_file(home.runtime_dir() + "/bus", "");
  EXPECT_EQ(bus_address(BusKind::Session), "unix:path=" + home.runtime_dir() + "/bus");
}

TEST(DbusConnections, AStoppedBusDaemonDoesNotHangTheConnect) {
  testing::TempHome home;
  testing::PrivateBus bus(home.root() + "/bus");
  ASSERT_TRUE(connect_address(bus.address(), 2s));

  ::kill(bus.pid(), SIGSTOP);
  const auto start = Clock::now();
  const auto result = connect_address(bus.address(), 300ms);
  const auto took = Clock::now() - start;
  ::kill(bus.pid(), SIGCONT);
  EXPECT_FALSE(result);
  EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
  EXPECT_LT(took, 5s);

  EXPECT_FALSE(connect_address("unix:path=" + home.root() + "/missing", 2s));
}

TEST(DbusConnections, AHungPlayerIsSkippedWithinTheCallLimit) {
  testing::TempHome home;
  testing::TestBuses buses(home.root());
  auto hung = testing::start_mock_object(buses.session.address(), "org.mpris.MediaPlayer2.hung",
                                         monitors::kMprisPath, monitors::kMprisPlayerInterface);
  auto good = testing::start_mock_object(buses.session.address(), "org.mpris.MediaPlayer2.good",
                                         monitors::kMprisPath, monitors::kMprisPlayerInterface);
  testing::BusClient client(buses.session.address());
  // The good player is paused, so the search reads every player whatever
  // order the bus lists them in.
  for (const char* name : {"org.mpris.MediaPlayer2.hung", "org.mpris.MediaPlayer2.good"}) {
    client.call(name, monitors::kMprisPath, "org.freedesktop.DBus.Mock", "AddProperty",
                "('org.mpris.MediaPlayer2.Player', 'PlaybackStatus', <'Paused'>)");
    client.call(name, monitors::kMprisPath, "org.freedesktop.DBus.Mock", "AddProperty",
                std::string("('org.mpris.MediaPlayer2.Player', 'Metadata', <{'xesam:title': <'") +
                    name + "'>}>)");
  }
  ::kill(hung.pid(), SIGSTOP);

  auto conn = connect_bus(BusKind::Session, 2s);
  ASSERT_TRUE(conn);
  const auto start = Clock::now();
  auto found = monitors::find_active_player(conn.value->get(), 300ms);
  const auto took = Clock::now() - start;
  ::kill(hung.pid(), SIGCONT);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found.value);
  EXPECT_EQ((*found.value)->bus_name, "org.mpris.MediaPlayer2.good");
  EXPECT_LT(took, 5s);  // far below the bus default of 25 s
}

TEST(DbusValues, UnwrapsNestedVariantsAndReadsText) {
  auto nested = adopt_variant(g_variant_parse(nullptr, "<<<'x'>>>", nullptr, nullptr, nullptr));
  auto plain = unwrap_variant(nested.get());
  EXPECT_EQ(variant_text(plain.get()), std::optional<std::string>("x"));
  auto path = adopt_variant(g_variant_new_object_path("/a/b"));
  EXPECT_EQ(variant_text(path.get()), std::optional<std::string>("/a/b"));
  auto number = adopt_variant(g_variant_new_int32(3));
  EXPECT_FALSE(variant_text(number.get()));
  EXPECT_FALSE(variant_text(nullptr));
}

}  // namespace
}  // namespace peloryx::util
