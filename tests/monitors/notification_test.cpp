/*
 * Tests the notification monitor, which watches Notify calls on the session bus and mirrors each
 * one as an alert event followed by a notification entry. The pure parts are checked first:
 * build_notification_events from NotifyArgs, the envelope emit_alert writes to the sink, and
 * decode_notify_message on hand-built messages. The NotificationMonitorBus fixture runs a mock
 * notification daemon and sends real notifications with notify-send. Through
 * wait_until_monitoring, it waits until the asynchronously registered monitor sees them before
 * checking what it forwards. A last test points the monitor at a missing bus and checks its log
 * lines.
 */
#include "monitors/notification.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::events_of_type;

TEST(NotificationEvents, BuildsTheAlertAndTheEntry) {
  struct Case {
    NotifyArgs args;
    const char* title;
    const char* message;
    const char* app;
    const char* body;
  };
  // Fields are trimmed of surrounding whitespace, including no-break and ideographic spaces and
  // trailing newlines. A blank summary becomes "Notifikasi Baru" and a blank app "Sistem". The
  // alert message is "app: body", or the app alone when the body is blank. Markup and quotes pass
  // through untouched.
  const std::vector<Case> cases{
      {{"Mail", "New message", "Hello"}, "New message", "Mail: Hello", "Mail", "Hello"},
      {{"   ", " \t ", "  "}, "Notifikasi Baru", "Sistem", "Sistem", ""},
      {{"Chat", "Hai", ""}, "Hai", "Chat", "Chat", ""},
      {{"\u00A0Chat\u3000", "Hai", "  baris 1\nbaris 2 \n"},
       "Hai",
       "Chat: baris 1\nbaris 2",
       "Chat",
       "baris 1\nbaris 2"},
      {{"App", "<b>Tebal</b>", "a \"kutip\" \\ b"},
       "<b>Tebal</b>",
       "App: a \"kutip\" \\ b",
       "App",
       "a \"kutip\" \\ b"},
  };
  for (const auto& c : cases) {
    // The timestamp is passed in, so the entry carries exactly the value given.
    const auto events = build_notification_events(c.args, 1700000000);
    EXPECT_EQ(events.alert, (AlertPayload{"\U0001F514", c.title, c.message})) << c.args.summary;
    EXPECT_EQ(events.entry, (NotificationEntry{c.app, c.title, c.body, 1700000000}));
  }
  const auto events = build_notification_events({"Mail", "Baru", "Isi"}, 42);
  EXPECT_EQ(dump_json(events.entry.to_json()),
            R"({"appName":"Mail","summary":"Baru","body":"Isi","timestamp":42})");
}

TEST(NotificationEvents, AlertsTravelAsCompactEnvelopes) {
  testing::ScopedRecordingSink sink;
  // Quotes, backslashes and a newline in the payload must come out JSON-escaped and parse back
  // unchanged.
  emit_alert({"\u26A0\uFE0F", "Judul \"kutip\"", "baris\\1\nbaris 2"});
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  // Alerts are sent under the event name pelora-event, with the type and payload nested inside.
  EXPECT_EQ(events[0].name, "pelora-event");
  const std::string text = dump_json(events[0].payload);
  EXPECT_EQ(
      text,
      R"({"type":"alert","payload":{"icon":"⚠️","title":"Judul \"kutip\"","message":"baris\\1\nbaris 2"}})");
  EXPECT_EQ(Json::parse(text)["payload"]["message"], "baris\\1\nbaris 2");
}

TEST(NotificationEvents, DecodesOnlyWellFormedNotifyCalls) {
  // Builds a method call on the standard notification path and interface. Null text leaves the
  // message without a body.
  auto message = [](const char* member, const char* body_text) {
    GDBusMessage* m = g_dbus_message_new_method_call("org.freedesktop.Notifications",
                                                     "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", member);
    if (body_text)
      g_dbus_message_set_body(m, g_variant_parse(nullptr, body_text, nullptr, nullptr, nullptr));
    return util::ObjectPtr<GDBusMessage>(m);
  };
  // The full eight-argument Notify body, of which only app name, summary and body are kept.
  const char* good = "('App', uint32 0, 'icon', 'Judul', 'Isi', @as [], @a{sv} {}, -1)";
  auto ok = decode_notify_message(message("Notify", good).get());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->app_name, "App");
  EXPECT_EQ(ok->summary, "Judul");
  EXPECT_EQ(ok->body, "Isi");
  // The member name is matched case-sensitively. A short body, no body, and a reply carrying a
  // valid body are all rejected.
  EXPECT_FALSE(decode_notify_message(message("notify", good).get()));
  EXPECT_FALSE(
      decode_notify_message(message("Notify", "('App', uint32 0, 'icon', 'Judul', 'Isi')").get()));
  EXPECT_FALSE(decode_notify_message(message("Notify", nullptr).get()));
  auto call = message("Notify", good);
  // A serial is set so that g_dbus_message_new_method_reply has a call to answer.
  g_dbus_message_set_serial(call.get(), 7);
  auto reply = util::ObjectPtr<GDBusMessage>(g_dbus_message_new_method_reply(call.get()));
  g_dbus_message_set_body(reply.get(), g_variant_parse(nullptr, good, nullptr, nullptr, nullptr));
  EXPECT_FALSE(decode_notify_message(reply.get()));
}

class NotificationMonitorBus : public ::testing::Test {
 protected:
  // Each test starts with a fresh mock daemon on the fixture's session bus.
  void SetUp() override { start_daemon(); }

  void start_daemon() {
    daemon = testing::start_mock_template(buses.session.address(), "notification_daemon",
                                          "org.freedesktop.Notifications", false);
  }

  // A short restart delay keeps retries quick. The log callback is called from the monitor's own
  // thread, so lines are collected under log_mutex and logged returns a copy.
  NotificationMonitorOptions options() {
    NotificationMonitorOptions o;
    o.restart_delay = 300ms;
    o.log = [this](const std::string& line) {
      std::lock_guard lock(log_mutex);
      log_lines.push_back(line);
    };
    return o;
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(log_mutex);
    return log_lines;
  }

  // Runs notify-send against the test's session bus and returns its exit status.
  int notify_send(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"notify-send"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, {{"DBUS_SESSION_BUS_ADDRESS", buses.session.address()}});
  }

  // The monitor registers asynchronously; the bus lists a monitor nowhere,
  // so send probes until one shows up. A probe the monitor has not reached
  // yet would land among the test's own events: one last probe, seen after
  // every earlier one, says that all of them are in.
  void wait_until_monitoring() {
    ASSERT_TRUE(testing::eventually(
        [&] {
          notify_send({"-a", "Probe", "probe"});
          return sink->wait_for_type("notification", 1, 300ms);
        },
        60s));
    ASSERT_EQ(notify_send({"-a", "Probe", "last probe"}), 0);
    ASSERT_TRUE(sink->wait_until(
        [](const std::vector<Json>& events) {
          return std::any_of(events.begin(), events.end(), [](const Json& e) {
            return e["type"] == "notification" && e["payload"]["summary"] == "last probe";
          });
        },
        60s));
    sink->clear();
  }

  // home precedes buses, which use its root; sink is declared after daemon, so it is destroyed
  // first.
  testing::TempHome home;
  testing::TestBuses buses{home.root()};
  testing::ChildProcess daemon;
  testing::ScopedRecordingSink sink;
  std::mutex log_mutex;
  std::vector<std::string> log_lines;
};

TEST_F(NotificationMonitorBus, MirrorsNotificationsAsAlertThenEntry) {
  NotificationMonitor monitor(options());
  monitor.start();
  wait_until_monitoring();

  // Timestamps are whole seconds, so the bounds are taken in seconds before sending and after
  // receiving.
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(notify_send({"-a", "Mail", "New message", "Hello"}), 0);
  ASSERT_TRUE(sink->wait_for_type("notification"));
  auto events = sink->pelora_events();
  // The alert comes first, then the entry.
  ASSERT_EQ(events.size(), 2u) << Json(events).dump();
  EXPECT_EQ(
      dump_json(events[0]),
      R"({"type":"alert","payload":{"icon":"🔔","title":"New message","message":"Mail: Hello"}})");
  EXPECT_EQ(events[1]["payload"]["appName"], "Mail");
  EXPECT_EQ(events[1]["payload"]["summary"], "New message");
  EXPECT_EQ(events[1]["payload"]["body"], "Hello");
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(events[1]["payload"]["timestamp"].get<int64_t>(), seconds(before));
  EXPECT_LE(events[1]["payload"]["timestamp"].get<int64_t>(),
            seconds(std::chrono::system_clock::now()));

  // Blank fields take their defaults; two identical notifications are two.
  sink->clear();
  // Two identical notifications are sent; each yields its own alert and entry, four events in all.
  ASSERT_EQ(notify_send({"-a", "   ", "   ", "   "}), 0);
  ASSERT_EQ(notify_send({"-a", "   ", "   ", "   "}), 0);
  ASSERT_TRUE(sink->wait_for_type("notification", 2));
  events = sink->pelora_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(dump_json(events[0]["payload"]),
            R"({"icon":"🔔","title":"Notifikasi Baru","message":"Sistem"})");
  EXPECT_EQ(events[1]["payload"]["appName"], "Sistem");
  EXPECT_EQ(events[1]["payload"]["body"], "");
  EXPECT_EQ(events[2], events[0]);
  // A run where everything works logs nothing.
  EXPECT_TRUE(logged().empty());
}

TEST_F(NotificationMonitorBus, IgnoresMalformedCallsAndKeepsMonitoring) {
  NotificationMonitor monitor(options());
  monitor.start();
  wait_until_monitoring();

  BusClient client(buses.session.address());
  // The daemon refuses these; the monitor must not choke on its copies.
  EXPECT_NE(client.try_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify", "('App', 'Judul')"),
            "");
  EXPECT_NE(client.try_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                            "org.freedesktop.Notifications", "Notify", "()"),
            "");
  ASSERT_EQ(notify_send({"-a", "Later", "Masih jalan"}), 0);
  ASSERT_TRUE(sink->wait_for_type("notification"));
  const auto events = sink->pelora_events();
  // The malformed calls produced no events: only the later notification's alert and entry are
  // here.
  ASSERT_EQ(events.size(), 2u) << Json(events).dump();
  EXPECT_EQ(events[1]["payload"]["appName"], "Later");
  // Replies to other callers are untouched: a direct call still gets its id.
  auto reply = client.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "GetCapabilities");
  EXPECT_TRUE(reply);
}

TEST_F(NotificationMonitorBus, RegistersAgainAfterTheBusRestarts) {
  NotificationMonitor monitor(options());
  monitor.start();
  wait_until_monitoring();

  // The daemon is killed and the bus restarted; the monitor must register anew, which
  // wait_until_monitoring confirms with fresh probes.
  daemon.kill();
  buses.session.restart();
  start_daemon();
  wait_until_monitoring();
  ASSERT_EQ(notify_send({"-a", "Setelah", "restart"}), 0);
  ASSERT_TRUE(sink->wait_for_type("notification"));
  EXPECT_EQ(sink->pelora_events().back()["payload"]["appName"], "Setelah");
  // The end of the stream writes nothing; a busy machine may bring the bus
  // back after an attempt or two, and each of those says so.
  for (const auto& line : logged())
    EXPECT_EQ(line.rfind("[Peloryx] Failed to connect to D-Bus session bus: ", 0), 0u) << line;
}

TEST(NotificationMonitorFailures, WritesOneLinePerFailedAttempt) {
  testing::TempHome home;
  // Points the session bus address at a socket that does not exist, so every connection attempt
  // fails.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.root() + "/no-bus");
  std::mutex mutex;
  std::vector<std::string> lines;
  NotificationMonitorOptions o;
  o.restart_delay = 100ms;
  o.log = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  };
  NotificationMonitor monitor(o);
  monitor.start();
  // Waits for at least three failed attempts at the 100 ms restart delay.
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return lines.size() >= 3;
  }));
  // The attempts are stopped before the collected lines are checked.
  monitor.stop();
  for (const auto& line : lines) {
    EXPECT_EQ(line.rfind("[Peloryx] Failed to connect to D-Bus session bus: ", 0), 0u) << line;
    // Each logged line ends with its own newline.
    EXPECT_EQ(line.back(), '\n');
  }
}

}  // namespace
}  // namespace peloryx::monitors
