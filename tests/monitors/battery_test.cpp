/*
 * Checks the battery monitor built on UPower over D-Bus. Free functions turn each property's
 * GVariant into a value with a fallback and choose the device to read. battery_step uses a
 * BatteryMemory to decide whether a reading is sent and whether a charger alert goes with it.
 * BatteryMonitor then runs against a UPower service started from the dbusmock template on private
 * buses, with a recording sink that collects the events it emits. The later cases cover the bus or
 * the service leaving and returning, a bus that appears late, and UPower started by bus
 * activation.
 */
#include "monitors/battery.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <limits>

#include "support/build_paths.hpp"
#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::events_of_type;

// The exact event sent when no battery can be read. The numeric fields stay present with neutral
// values and isPresent is false, so there is no misleading 0 % reading.
constexpr const char* kNoBatteryEvent =
    R"({"type":"battery","payload":{"percentage":0,"isCharging":false,"health":100.0,"cycles":0,"isPresent":false}})";

util::VariantPtr parse(const char* text) {
  return util::adopt_variant(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
}

// Percentage comes only from a double. It is truncated toward zero (99.9 gives 99), negatives give
// 0, and too large a value saturates at the uint32 maximum. A NaN, another type or a failed read
// gives 0.
TEST(BatteryValues, ConvertsUpowerValuesWithTheirDefaults) {
  struct Case {
    const char* value;  // nullptr: the read failed
    uint32_t percentage;
  };
  for (const Case& c : std::vector<Case>{{"99.9", 99},
                                         {"100.0", 100},
                                         {"-3.0", 0},
                                         {"5e9", 4294967295u},
                                         {"uint32 80", 0},
                                         {"'80'", 0},
                                         {nullptr, 0}}) {
    auto v = c.value ? parse(c.value) : nullptr;
    EXPECT_EQ(battery_percentage(v.get()), c.percentage) << (c.value ? c.value : "failed");
  }
  auto nan = util::adopt_variant(g_variant_new_double(std::nan("")));
  EXPECT_EQ(battery_percentage(nan.get()), 0u);

  // Only uint32 states 1 and 4 count as charging. A double 1 is the wrong type and counts as not
  // charging.
  for (auto [text, charging] : std::vector<std::pair<const char*, bool>>{{"uint32 1", true},
                                                                         {"uint32 4", true},
                                                                         {"uint32 2", false},
                                                                         {"uint32 0", false},
                                                                         {"1", false}}) {
    EXPECT_EQ(battery_is_charging(parse(text).get()), charging) << text;
  }
  EXPECT_FALSE(battery_is_charging(nullptr));

  // Health is rounded to one decimal with halves going up: 87.25 gives 87.3 and 87.24 gives 87.2.
  // A failed read or a non-double gives 100.0.
  EXPECT_DOUBLE_EQ(battery_health(parse("87.25").get()), 87.3);
  EXPECT_DOUBLE_EQ(battery_health(parse("87.24").get()), 87.2);
  EXPECT_DOUBLE_EQ(battery_health(nullptr), 100.0);
  EXPECT_DOUBLE_EQ(battery_health(parse("uint32 90").get()), 100.0);
  auto infinite =
      util::adopt_variant(g_variant_new_double(std::numeric_limits<double>::infinity()));
  // An infinite health value is kept as is and comes out as JSON null. isPresent is true unless
  // set otherwise.
  BatteryInfo info{50, false, battery_health(infinite.get()), 0};
  EXPECT_EQ(dump_json(info.to_json()),
            R"({"percentage":50,"isCharging":false,"health":null,"cycles":0,"isPresent":true})");

  // Only a boolean false means absent. A failed read or any other type counts as present.
  for (auto [text, present] : std::vector<std::pair<const char*, bool>>{
           {"false", false}, {"true", true}, {"uint32 0", true}, {"'false'", true}}) {
    EXPECT_EQ(battery_is_present(parse(text).get()), present) << text;
  }
  EXPECT_TRUE(battery_is_present(nullptr));

  // Cycle counts accept int32, uint32 and int64. Negatives become 0, and an int64 above the uint32
  // range keeps its low 32 bits: 4294967303 = 4294967296 + 7 gives 7. Strings and doubles give 0.
  for (auto [text, cycles] :
       std::vector<std::pair<const char*, uint32_t>>{{"-1", 0},
                                                     {"int32 412", 412},
                                                     {"uint32 4000000000", 4000000000u},
                                                     {"int64 -5", 0},
                                                     {"int64 4294967303", 7},
                                                     {"'12'", 0},
                                                     {"12.0", 0}}) {
    EXPECT_EQ(battery_cycles(parse(text).get()), cycles) << text;
  }
  EXPECT_EQ(battery_cycles(nullptr), 0u);
}

// The first path containing a battery in list order wins, so BAT1 comes before BAT0 here. With no
// battery, an empty list or a failed listing (nullopt), the display device path is used.
TEST(BatteryValues, ChoosesTheFirstBatteryElseTheDisplayDevice) {
  using Paths = std::vector<std::string>;
  const std::string base = "/org/freedesktop/UPower/devices/";
  EXPECT_EQ(choose_battery_device(
                Paths{base + "line_power_AC", base + "battery_BAT1", base + "battery_BAT0"}),
            base + "battery_BAT1");
  EXPECT_EQ(choose_battery_device(Paths{base + "line_power_AC"}), kDisplayDevicePath);
  EXPECT_EQ(choose_battery_device(Paths{}), kDisplayDevicePath);
  EXPECT_EQ(choose_battery_device(std::nullopt), kDisplayDevicePath);
}

// The first step always sends and never alerts. An unchanged reading sends nothing, and a level
// change alone sends without an alert. A flip of the charging flag sends and alerts, with the
// current percentage in the message and an icon chosen by the new charging state.
TEST(BatterySteps, SendsOnChangesAndAlertsOnChargerChanges) {
  struct Step {
    uint32_t percentage;
    bool charging;
    bool send;
    const char* alert_title;  // nullptr: no alert
    const char* alert_message;
  };
  const std::vector<Step> steps{
      {80, false, true, nullptr, nullptr},  // first cycle: event, never an alert
      {80, false, false, nullptr, nullptr},
      {79, false, true, nullptr, nullptr},  // level change alone
      {79, true, true, "Pengisian Daya Aktif", "Baterai 79% \u2022 Adaptor terhubung"},
      {100, true, true, nullptr, nullptr},
      {100, true, false, nullptr, nullptr},
      {100, false, true, "Charger Dicabut", "Sisa daya baterai 100%"},
  };
  // One memory is shared across all steps, because each decision compares against the reading
  // before it.
  BatteryMemory memory;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    const auto d = battery_step(memory, s.percentage, s.charging);
    EXPECT_EQ(d.send, s.send) << "step " << i;
    ASSERT_EQ(d.alert.has_value(), s.alert_title != nullptr) << "step " << i;
    if (d.alert) {
      EXPECT_EQ(d.alert->title, s.alert_title);
      EXPECT_EQ(d.alert->message, s.alert_message);
      EXPECT_EQ(d.alert->icon, s.charging ? "\u26A1" : "\U0001F50B");
    }
  }
}

// States 1 and 4 both read as charging. The level change is sent, but the charging flag is
// unchanged, so there is no alert.
TEST(BatterySteps, FullyChargedCountsAsCharging) {
  BatteryMemory memory;
  auto state = [](const char* text) { return battery_is_charging(parse(text).get()); };
  battery_step(memory, 99, state("uint32 1"));
  const auto d = battery_step(memory, 100, state("uint32 4"));
  EXPECT_TRUE(d.send);
  EXPECT_FALSE(d.alert);
}

// UPower from the dbusmock template on a "system" bus of the test's own.
class BatteryMonitorBus : public ::testing::Test {
 protected:
  static constexpr const char* kBattery = "/org/freedesktop/UPower/devices/battery_BAT0";

  // Sets up a mains adapter and one battery charging at 80 %. Capacity 87.25 becomes health 87.3
  // in the event, and CycleCount 42 becomes cycles.
  void start_upower() {
    upower = testing::start_mock_template(buses.system.address(), "upower",
                                          "org.freedesktop.UPower", true);
    BusClient client(buses.system.address());
    client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                "AddAC", "('line_power_AC', 'Mock AC')");
    client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                "AddChargingBattery", "('battery_BAT0', 'Mock Battery', 80.0, int64 3600)");
    client.call("org.freedesktop.UPower", kBattery, "org.freedesktop.DBus.Mock", "AddProperty",
                "('org.freedesktop.UPower.Device', 'Capacity', <87.25>)");
    client.call("org.freedesktop.UPower", kBattery, "org.freedesktop.DBus.Mock", "AddProperty",
                "('org.freedesktop.UPower.Device', 'CycleCount', <int32 42>)");
  }

  // Changes properties of the battery device on the running service. properties is a GVariant
  // dictionary in text form.
  void set_battery(const std::string& properties) {
    BusClient client(buses.system.address());
    client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                "SetDeviceProperties",
                std::string("(objectpath '") + kBattery + "', " + properties + ")");
  }

  testing::TempHome home;
  // Built from home.root(), so it must be declared after home.
  testing::TestBuses buses{home.root()};
  testing::ChildProcess upower;
  testing::ScopedRecordingSink sink;
};

TEST_F(BatteryMonitorBus, ReportsTheBatteryAndAlertsBeforeTheEvent) {
  start_upower();
  BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
  monitor.start();

  ASSERT_TRUE(sink->wait_for_type("battery"));
  // Waiting for three more finished cycles shows that unchanged readings send nothing further.
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); },
                                       3));  // a few unchanged cycles
  auto events = sink->pelora_events();
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();
  EXPECT_EQ(
      dump_json(events[0]),
      R"({"type":"battery","payload":{"percentage":80,"isCharging":true,"health":87.3,"cycles":42,"isPresent":true}})");

  // State 2 stops charging. The alert is emitted before the battery event, which is why three
  // events are expected, with the alert second.
  set_battery("{'State': <uint32 2>}");
  ASSERT_TRUE(sink->wait_for_type("battery", 2));
  events = sink->pelora_events();
  ASSERT_EQ(events.size(), 3u) << Json(events).dump();
  EXPECT_EQ(
      dump_json(events[1]),
      R"({"type":"alert","payload":{"icon":"🔋","title":"Charger Dicabut","message":"Sisa daya baterai 80%"}})");
  EXPECT_EQ(events[2]["payload"]["isCharging"], false);

  // 75.5 is truncated to 75. The charging flag is unchanged, so the only alert is still the
  // earlier one.
  set_battery("{'Percentage': <75.5>}");
  ASSERT_TRUE(sink->wait_for_type("battery", 3));
  events = sink->pelora_events();
  EXPECT_EQ(events.back()["payload"]["percentage"], 75);
  EXPECT_TRUE(events_of_type(events, "alert").size() == 1);
}

// A desktop: UPower lists only the mains adapter, so the display device is
// read, and it says that no battery is there. A bus without UPower at all
// has no battery either, and says it the same way.
TEST_F(BatteryMonitorBus, AMachineWithoutABatterySaysSoAndKeepsTheFields) {
  // Both variants run in one fixture. The sink is cleared and a new monitor is built on each pass,
  // so each pass counts only its own events.
  for (const bool with_upower : {false, true}) {
    SCOPED_TRACE(with_upower ? "UPower with only a mains adapter" : "no UPower on the bus");
    if (with_upower) {
      upower = testing::start_mock_template(buses.system.address(), "upower",
                                            "org.freedesktop.UPower", true);
      BusClient(buses.system.address())
          .call("org.freedesktop.UPower", "/org/freedesktop/UPower", "org.freedesktop.DBus.Mock",
                "AddAC", "('line_power_AC', 'Mock AC')");
    }
    sink->clear();
    BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
    monitor.start();
    ASSERT_TRUE(sink->wait_for_type("battery"));
    ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); },
                                         3));  // said once, not every cycle
    const auto events = sink->pelora_events();
    ASSERT_EQ(events.size(), 1u) << Json(events).dump();
    EXPECT_EQ(dump_json(events[0]), kNoBatteryEvent);
  }
}

TEST_F(BatteryMonitorBus, SendsNothingWhileTheBusIsGoneAndStartsAfreshAfterIt) {
  start_upower();
  BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 2000ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("battery"));

  // Killing UPower and restarting the bus drops the monitor's connection. The long reconnect delay
  // leaves time for UPower to come back before the monitor reconnects.
  upower.kill();
  buses.system.restart();
  start_upower();
  // The new connection has a fresh memory: its first cycle sends again.
  const Json first = sink->pelora_events().at(0);
  // The newest event being equal to the very first one shows that the first cycle on the new
  // connection sent the unchanged reading again.
  ASSERT_TRUE(sink->wait_until(
      [&](const std::vector<Json>& e) { return e.size() > 1 && e.back() == first; }, 15s))
      << Json(sink->pelora_events()).dump();
  // No "0 %" reading and no charger alert; at most the word that UPower was
  // not there yet, when the new connection came before it.
  const auto events = sink->pelora_events();
  // Everything between the first and the last event may only be the no-battery event.
  for (size_t i = 1; i + 1 < events.size(); ++i)
    EXPECT_EQ(dump_json(events[i]), kNoBatteryEvent) << i;
}

// UPower as it starts on a desktop: it takes its name only once its devices
// are in place.
testing::ChildProcess start_ready_upower(const std::string& address) {
  // ready_mock.py takes the UPower name only once its devices exist. Waiting for the name
  // therefore means the battery can be read, and the helper throws if the name never appears.
  testing::ChildProcess child(
      {"/usr/bin/python3", std::string(PELORYX_TEST_DIR) + "/monitors/ready_mock.py", "upower"},
      {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
  if (!BusClient(address).wait_for_name("org.freedesktop.UPower"))
    throw std::runtime_error("UPower did not appear");
  return child;
}

TEST_F(BatteryMonitorBus, UPowerLeavingAndReturningWithTheBusUpRaisesNoAlert) {
  upower = start_ready_upower(buses.system.address());
  BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("battery"));

  upower.kill();
  // Without the service there is no battery to show, said once.
  ASSERT_TRUE(sink->wait_for_type("battery", 2));
  // Three more cycles with UPower gone, so a repeated no-battery event would show up in the count.
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); }, 3));
  upower = start_ready_upower(buses.system.address());
  // The returned service's first reading goes out again, as on a first cycle.
  ASSERT_TRUE(sink->wait_for_type("battery", 3, 15s));
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); }, 3));
  const auto events = sink->pelora_events();
  ASSERT_EQ(events.size(), 3u) << Json(events).dump();  // no "0 %" reading, no charger alerts
  EXPECT_EQ(dump_json(events[1]), kNoBatteryEvent);
  // The returned service gives the same reading as before, and it is sent again because the
  // monitor starts fresh.
  EXPECT_EQ(events[2], events[0]);
  EXPECT_EQ(events[2]["payload"]["percentage"], 80);
}

// A session without a system bus (a container, a minimal session): no
// battery is shown at once, not a "0 %" reading; once a bus and later UPower
// come up, the battery is reported, and the word "no battery" is not
// repeated on the way.
TEST(BatteryLateBus, SaysNoBatteryWithoutABusAndReportsTheBatteryOnceBusAndUPowerComeUp) {
  testing::TempHome home;
  const std::string socket = home.root() + "/late_system_bus";
  // The socket does not exist yet, so the monitor starts with no system bus. The path is escaped
  // for D-Bus address syntax, and the escaped string is freed after use.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", std::string("unix:path=") + escaped);
  g_free(escaped);
  testing::ScopedRecordingSink sink;
  BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
  monitor.start();
  // The long timeout allows for failed connection attempts before the first event.
  ASSERT_TRUE(sink->wait_for_type("battery", 1, 60s)) << "nothing said without a bus";
  EXPECT_EQ(dump_json(sink->pelora_events().at(0)), kNoBatteryEvent);

  // Starts a bus on the socket the monitor has been trying to reach.
  testing::PrivateBus bus(socket);
  // Cycles on the bus, still without UPower.
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); }, 3));
  testing::ChildProcess upower = start_ready_upower(bus.address());
  ASSERT_TRUE(sink->wait_until(
      [](const std::vector<Json>& e) {
        return !e.empty() && e.back()["payload"]["percentage"] == 80;
      },
      15s))
      << Json(sink->pelora_events()).dump();
  // Stopping first means no event can arrive while the list is checked.
  monitor.stop();
  const auto events = sink->pelora_events();
  // Exactly two events: no battery once, then the battery. Cycles on a bus without UPower must not
  // repeat the no-battery event.
  ASSERT_EQ(events.size(), 2u) << Json(events).dump();
  EXPECT_EQ(
      dump_json(events[1]),
      R"({"type":"battery","payload":{"percentage":80,"isCharging":true,"health":87.3,"cycles":42,"isPresent":true}})");
}

// A desktop bus whose UPower is started on demand, through a service file.
TEST(BatteryActivation, AskingForTheBatteryStartsUPowerAndReadsItsBattery) {
  testing::TempHome home;
  const std::string dir = home.root() + "/activation";
  std::filesystem::create_directories(dir + "/services");
  // The service file tells the bus daemon how to start UPower when something asks for its name.
  testing::write_file(
      dir + "/services/org.freedesktop.UPower.service",
      std::string("[D-BUS Service]\nName=org.freedesktop.UPower\nExec=/usr/bin/python3 ") +
          PELORYX_TEST_DIR + "/monitors/ready_mock.py upower\n");
  // A private daemon of session type listening on a socket in the test folder. It has the service
  // folder above and a policy that allows every send and name.
  testing::write_file(
      dir + "/bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig><type>session</type><listen>unix:path=" +
          dir +
          "/bus</listen>"
          "<servicedir>" +
          dir +
          "/services</servicedir><auth>EXTERNAL</auth>"
          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  const std::string address = "unix:path=" + dir + "/bus";
  testing::ChildProcess daemon({"dbus-daemon", "--config-file=" + dir + "/bus.conf", "--nofork"});
  // Polls until the daemon accepts connections.
  ASSERT_TRUE(testing::eventually(
      [&] { return static_cast<bool>(util::connect_address(address, 500ms)); }, 10s));
  testing::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", address);
  BusClient client(address);
  // Checks that UPower is not running before the monitor asks, so any reading must come from
  // activation.
  ASSERT_FALSE(client.has_name("org.freedesktop.UPower")) << "nothing has started UPower yet";

  testing::ScopedRecordingSink sink;
  {
    // The scope destroys the monitor before the events are checked.
    BatteryMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
    monitor.start();
    ASSERT_TRUE(sink->wait_for_type("battery", 1, 20s));
    ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); },
                                         3));  // a few cycles more
  }
  const auto events = sink->pelora_events();
  // A single event means the monitor waited for the activated service instead of first reporting 0
  // % or no battery.
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();  // no "0 %" first, no charger alert after
  EXPECT_EQ(
      dump_json(events[0]),
      R"({"type":"battery","payload":{"percentage":80,"isCharging":true,"health":87.3,"cycles":42,"isPresent":true}})");

  // The activated service is a child of our bus daemon: end it by its pid.
  if (client.has_name("org.freedesktop.UPower")) {
    // GetConnectionUnixProcessID replies with a tuple holding one uint32, the pid of the name's
    // owner.
    const auto pid =
        client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "('org.freedesktop.UPower',)");
    util::VariantPtr child(g_variant_get_child_value(pid.get(), 0));
    ::kill(static_cast<pid_t>(g_variant_get_uint32(child.get())), SIGTERM);
  }
}

}  // namespace
}  // namespace peloryx::monitors
