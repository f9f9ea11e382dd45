/*
 * Tests the network monitor in two layers. The value tests check connection_name,
 * access_point_strength and network_step, which uses a NetworkMemory to decide whether a WifiInfo
 * reading is sent and whether an alert follows. The NetworkMonitorBus fixture runs a mock
 * NetworkManager on a private system bus. It switches PrimaryConnection and the access point's
 * strength through the mock interface, then reads the wifi and alert events a running
 * NetworkMonitor puts into the recording sink. Bus restarts and the service leaving are checked
 * for events that must not appear.
 */
#include "monitors/network.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/build_paths.hpp"
#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::events_of_type;

util::VariantPtr parse(const char* text) {
  return util::adopt_variant(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
}

TEST(NetworkValues, NamesAndStrengths) {
  // A leading "Auto " is removed only in that exact case and with the trailing space, so "Auto "
  // alone becomes empty and "Auto" is kept. A value that is not a string, or no value at all,
  // gives "Wi-Fi".
  for (auto [text, name] :
       std::vector<std::pair<const char*, const char*>>{{"'Auto Rumah'", "Rumah"},
                                                        {"'auto Rumah'", "auto Rumah"},
                                                        {"'AutoRumah'", "AutoRumah"},
                                                        {"'Auto '", ""},
                                                        {"'Auto'", "Auto"},
                                                        {"'Kantor'", "Kantor"},
                                                        {"objectpath '/x'", "Wi-Fi"},
                                                        {"7", "Wi-Fi"}}) {
    EXPECT_EQ(connection_name(parse(text).get()), name) << text;
  }
  EXPECT_EQ(connection_name(nullptr), "Wi-Fi");

  // Strength is read from byte and uint32 values. An int32 or a string is not read and gives the
  // default 75, as does no value.
  for (auto [text, strength] : std::vector<std::pair<const char*, uint32_t>>{
           {"byte 60", 60}, {"uint32 99", 99}, {"int32 50", 75}, {"'50'", 75}}) {
    EXPECT_EQ(access_point_strength(parse(text).get()), strength) << text;
  }
  EXPECT_EQ(access_point_strength(nullptr), 75u);
}

TEST(NetworkSteps, SendsOnNoticeableChangesAndAlertsAfterTheEvent) {
  // Each step is fed to network_step in order against one NetworkMemory; the alert fields are null
  // where no alert is expected.
  struct Step {
    WifiInfo reading;
    bool send;
    const char* alert_title;
    const char* alert_message;
  };
  const WifiInfo off = disconnected_reading();
  // The threshold is measured from the last reading sent, not the last one seen. So 63 after 60
  // stays quiet, 65 goes out, and a later 61 is only 4 away from it. A change of network name is
  // sent at any strength. Alerts come only when the connected state changes after the first cycle.
  const std::vector<Step> steps{
      {off, true, nullptr, nullptr},  // first cycle: always sent, no alert even when offline
      {off, false, nullptr, nullptr},
      {{"Rumah", 60, true}, true, "Wi-Fi Terhubung", "Tersambung ke Rumah (60%)"},
      {{"Rumah", 63, true}, false, nullptr, nullptr},  // 3 points from the last sent
      {{"Rumah", 65, true}, true, nullptr, nullptr},   // 5 points from the last sent
      {{"Rumah", 61, true}, false, nullptr, nullptr},  // 4 is still not enough
      {{"Kantor", 61, true}, true, nullptr, nullptr},  // another network without a gap
      {ethernet_reading(), true, nullptr, nullptr},
      {off, true, "Wi-Fi Terputus", "Koneksi jaringan terputus"},
      {ethernet_reading(), true, "Wi-Fi Terhubung", "Tersambung ke Ethernet LAN (100%)"},
  };
  NetworkMemory memory;
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& s = steps[i];
    const auto d = network_step(memory, s.reading);
    EXPECT_EQ(d.send, s.send) << "step " << i;
    ASSERT_EQ(d.alert.has_value(), s.alert_title != nullptr) << "step " << i;
    if (d.alert) {
      EXPECT_EQ(d.alert->title, s.alert_title);
      EXPECT_EQ(d.alert->message, s.alert_message);
      // Connected and disconnected alerts carry different icons.
      EXPECT_EQ(d.alert->icon, s.reading.is_connected ? "\U0001F4F6" : "\u26A0\uFE0F");
    }
  }
}

TEST(NetworkSteps, ASlowDriftIsSentOnceItMovedFivePoints) {
  NetworkMemory memory;
  // The first reading, 60, is always sent and becomes the reference.
  network_step(memory, {"Rumah", 60, true});
  int sent = 0;
  // Of 61 to 64, none is five points from 60; 65 is, and it is sent. 66 is then one point from the
  // new reference 65, so exactly one of the six is sent.
  for (uint32_t s : {61u, 62u, 63u, 64u, 65u, 66u})
    sent += network_step(memory, {"Rumah", s, true}).send;
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(memory.last_sent->strength, 65u);
}

// NetworkManager from the dbusmock template on a "system" bus of the test's own.
class NetworkMonitorBus : public ::testing::Test {
 protected:
  static constexpr const char* kNm = "org.freedesktop.NetworkManager";
  static constexpr const char* kManager = "/org/freedesktop/NetworkManager";
  static constexpr const char* kMock = "org.freedesktop.DBus.Mock";
  static constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";

  // Builds the mock's state: a wlan0 device, an access point with SSID "Auto Rumah" and strength
  // 60, its saved connection and an active Wi-Fi connection. It then adds a hand-made active
  // ethernet connection whose SpecificObject is "/". PrimaryConnection starts at "/", so the
  // monitor reads disconnected until a test calls set_primary.
  void start_network_manager() {
    nm = testing::start_mock_template(buses.system.address(), "networkmanager", kNm, true);
    BusClient c(buses.system.address());
    const std::string device =
        path_of(c.call(kNm, kManager, kMock, "AddWiFiDevice", "('wlan0', 'wlan0', 100)"));
    ap = path_of(c.call(kNm, kManager, kMock, "AddAccessPoint",
                        "('" + device +
                            "', 'ap1', 'Auto Rumah', '11:22:33:44:55:66', uint32 2, uint32 2437, "
                            "uint32 54000, byte 60, uint32 0)"));
    const std::string settings = path_of(c.call(kNm, kManager, kMock, "AddWiFiConnection",
                                                "('" + device + "', 'rumah', 'Auto Rumah', '')"));
    wifi = path_of(
        c.call(kNm, kManager, kMock, "AddActiveConnection",
               "(['" + device + "'], '" + settings + "', '" + ap + "', 'wifi0', uint32 2)"));
    ethernet = "/org/freedesktop/NetworkManager/ActiveConnection/eth0";
    c.call(kNm, kManager, kMock, "AddObject",
           "('" + ethernet + "', '" + kActive +
               "', {'Type': <'802-3-ethernet'>, 'Id': <'Wired connection 1'>, 'SpecificObject': "
               "<objectpath '/'>},"
               " @a(ssss) [])");
    c.call(kNm, kManager, kMock, "AddProperty",
           "('org.freedesktop.NetworkManager', 'PrimaryConnection', <objectpath '/'>)");
  }

  // NetworkManager as it starts on a desktop: its wired connection is in
  // place before it takes its name.
  void start_ready_network_manager() {
    // Runs a helper script instead of the template, so the wired connection exists before the name
    // is taken; the test then blocks until the name appears.
    nm = testing::ChildProcess(
        {"/usr/bin/python3", std::string(PELORYX_TEST_DIR) + "/monitors/ready_mock.py",
         "networkmanager"},
        {{"DBUS_SYSTEM_BUS_ADDRESS", buses.system.address()}});
    ASSERT_TRUE(BusClient(buses.system.address()).wait_for_name(kNm));
  }

  // The value is GVariant text that is wrapped as a variant for the mock's SetProperty call.
  void set(const std::string& path, const std::string& interface, const std::string& name,
           const std::string& value) {
    BusClient c(buses.system.address());
    c.call(kNm, kManager, kMock, "SetProperty",
           "('" + path + "', '" + interface + "', '" + name + "', <" + value + ">)");
  }
  void set_primary(const std::string& path) {
    set(kManager, "org.freedesktop.NetworkManager", "PrimaryConnection",
        "objectpath '" + path + "'");
  }

  // The mock's Add calls reply with a tuple whose first child is the new object's path.
  static std::string path_of(const util::VariantPtr& reply) {
    util::VariantPtr child(g_variant_get_child_value(reply.get(), 0));
    return g_variant_get_string(child.get(), nullptr);
  }

  std::vector<Json> wifi_events() const { return events_of_type(sink->pelora_events(), "wifi"); }

  // Declared before buses, which are built from its root. Members are destroyed in reverse order,
  // so the sink goes first and the temporary home last.
  testing::TempHome home;
  testing::TestBuses buses{home.root()};
  testing::ChildProcess nm;
  std::string ap, wifi, ethernet;
  testing::ScopedRecordingSink sink;
};

TEST_F(NetworkMonitorBus, FollowsThePrimaryConnection) {
  start_network_manager();
  NetworkMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
  monitor.start();

  // PrimaryConnection is "/" at start, so the first event is the disconnected reading.
  ASSERT_TRUE(sink->wait_for_type("wifi"));
  EXPECT_EQ(
      dump_json(sink->pelora_events().at(0)),
      R"({"type":"wifi","payload":{"ssid":"Tidak Terhubung","strength":0,"isConnected":false}})");

  set_primary(wifi);
  ASSERT_TRUE(sink->wait_for_type("alert"));
  auto events = sink->pelora_events();
  // Three events in order: the first reading, the Wi-Fi reading, and its alert.
  ASSERT_EQ(events.size(), 3u) << Json(events).dump();
  EXPECT_EQ(dump_json(events[1]["payload"]),
            R"({"ssid":"Rumah","strength":60,"isConnected":true})");
  EXPECT_EQ(dump_json(events[2]["payload"]),
            R"j({"icon":"📶","title":"Wi-Fi Terhubung","message":"Tersambung ke Rumah (60%)"})j");

  // Below the threshold nothing goes out; at five points it does.
  set(ap, "org.freedesktop.NetworkManager.AccessPoint", "Strength", "byte 63");
  // Three completed cycles after a 3-point change give the monitor time to have read it, yet there
  // are still only two wifi events.
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); }, 3));
  EXPECT_EQ(wifi_events().size(), 2u);
  set(ap, "org.freedesktop.NetworkManager.AccessPoint", "Strength", "byte 65");
  ASSERT_TRUE(sink->wait_for_type("wifi", 3));
  EXPECT_EQ(wifi_events().back()["payload"]["strength"], 65);

  set_primary(ethernet);
  // Moving from Wi-Fi to ethernet is sent but raises no second alert, since both are connected.
  ASSERT_TRUE(sink->wait_for_type("wifi", 4));
  EXPECT_EQ(dump_json(wifi_events().back()["payload"]),
            R"({"ssid":"Ethernet LAN","strength":100,"isConnected":true})");
  EXPECT_EQ(events_of_type(sink->pelora_events(), "alert").size(), 1u);

  set_primary("/");
  ASSERT_TRUE(sink->wait_for_type("alert", 2));
  events = sink->pelora_events();
  // The disconnected reading goes out just before its alert.
  EXPECT_EQ(events[events.size() - 2]["payload"]["ssid"], "Tidak Terhubung");
  EXPECT_EQ(dump_json(events.back()["payload"]),
            R"({"icon":"⚠️","title":"Wi-Fi Terputus","message":"Koneksi jaringan terputus"})");
}

TEST_F(NetworkMonitorBus, UnreadableValuesTakeTheirDefaults) {
  start_network_manager();
  BusClient c(buses.system.address());
  const std::string odd = "/org/freedesktop/NetworkManager/ActiveConnection/odd";
  // No Id, no Type, an access point that does not exist.
  c.call(kNm, kManager, kMock, "AddObject",
         "('" + odd + "', '" + kActive +
             "', {'SpecificObject': <objectpath '/nowhere'>}, @a(ssss) [])");
  // Reads directly over a fresh system bus connection instead of through the monitor.
  auto conn = util::connect_bus(util::BusKind::System, 5s);
  ASSERT_TRUE(conn);
  set_primary(odd);
  // A missing Id gives "Wi-Fi", an access point that cannot be read gives 75, and the connection
  // still counts as connected.
  EXPECT_EQ(read_network(conn.value->get(), 2s), (WifiInfo{"Wi-Fi", 75, true}));
  // A strength sent as uint32 is taken as well.
  set(ap, "org.freedesktop.NetworkManager.AccessPoint", "Strength", "uint32 42");
  set_primary(wifi);
  EXPECT_EQ(read_network(conn.value->get(), 2s), (WifiInfo{"Rumah", 42, true}));
  // A path sent as a plain string is not an object path.
  set(kManager, "org.freedesktop.NetworkManager", "PrimaryConnection", "'" + wifi + "'");
  EXPECT_EQ(read_network(conn.value->get(), 2s), disconnected_reading());
}

TEST_F(NetworkMonitorBus, ABusRestartSendsNoFalseDisconnection) {
  start_network_manager();
  set_primary(ethernet);
  NetworkMonitor monitor({.interval = 100ms, .reconnect_delay = 2000ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("wifi"));

  // Both the service and the bus go away, so the monitor has to reconnect to the restarted bus
  // after its 2 second delay.
  nm.kill();
  buses.system.restart();
  // The monitor may come back before the service has its connection set up
  // when a plain mock is configured after taking its name; a real one has.
  start_ready_network_manager();
  // Allows up to 15 s for the second wifi event, covering the reconnect delay and the helper's
  // start.
  ASSERT_TRUE(sink->wait_for_type("wifi", 2, 15s));
  const auto events = sink->pelora_events();
  ASSERT_EQ(events.size(), 2u) << Json(events).dump();  // no "Tidak Terhubung", no "Terputus" alert
  EXPECT_EQ(events[1]["payload"]["ssid"], "Ethernet LAN");
}

TEST_F(NetworkMonitorBus, NetworkManagerLeavingAndReturningWithTheBusUpRaisesNoAlert) {
  start_ready_network_manager();
  NetworkMonitor monitor({.interval = 100ms, .reconnect_delay = 300ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("wifi"));

  nm.kill();
  // Waits until NetworkManager's name is off the bus before counting cycles without it.
  ASSERT_TRUE(BusClient(buses.system.address()).wait_for_name(kNm, 60s, false));
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); },
                                       3));  // a few cycles without the service
  start_ready_network_manager();
  // The returned service's first reading goes out again, as on a first cycle.
  ASSERT_TRUE(sink->wait_for_type("wifi", 2, 15s));
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_cycles(); }, 3));
  const auto events = sink->pelora_events();
  ASSERT_EQ(events.size(), 2u) << Json(events).dump();  // no "Tidak Terhubung", no alerts
  // The returned service's reading equals the first one and is still sent again.
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(events[1]["payload"]["ssid"], "Ethernet LAN");
}

}  // namespace
}  // namespace peloryx::monitors
