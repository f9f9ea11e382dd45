// The media monitor and commands against real players on a private bus:
// mpv with its MPRIS plugin, and a generic mock player for odd values.
#include <gtest/gtest.h>

#include "core/services.hpp"
#include "monitors/media.hpp"
#include "support/dbus_rig.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
// Registers the D-Bus based commands and monitor; it is declared here so the fixture can install
// them into its own table.
void install_dbus_monitors(core::Registry& registry);

namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::events_of_type;

// kFake is the well-known name the mock player takes on the private session bus; kMock is the
// mock's control interface for adding properties and methods and for reading back recorded calls.
constexpr const char* kFake = "org.mpris.MediaPlayer2.fake";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

std::string printed(GVariant* value) {
  // GLib allocates the printed text; it is copied into a std::string first so that it can be freed
  // at once.
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

class MediaPlayers : public ::testing::Test {
 protected:
  // The table runs without an AppState; the registry only lives long enough for the handlers to be
  // installed.
  MediaPlayers() : table(nullptr, 1, 1) {
    core::Registry registry{table, services};
    install_dbus_monitors(registry);
  }

  void start_mpv() {
    // sox writes a 30 s 440 Hz tone with title and artist comments into the temp home, and mpv
    // loops it with no audio or video output on the private session bus.
    const std::string sound = home.root() + "/lagu.ogg";
    ASSERT_EQ(
        testing::run_program({"sox", "-n", "-r", "44100", "-c", "2", "--comment", "TITLE=Lagu Uji",
                              "--comment", "ARTIST=Penyanyi", sound, "synth", "30", "sine", "440"}),
        0);
    mpv = testing::ChildProcess(
        {"mpv", "--ao=null", "--vo=null", "--no-terminal", "--loop-file=inf", sound},
        {{"DBUS_SESSION_BUS_ADDRESS", buses.session.address()}});
    ASSERT_TRUE(BusClient(buses.session.address()).wait_for_name("org.mpris.MediaPlayer2.mpv"));
    // mpv owns its name before it has opened the file.
    auto conn = util::connect_bus(util::BusKind::Session, 5s);
    ASSERT_TRUE(testing::eventually([&] {
      auto state = read_player_state(conn.value->get(), "org.mpris.MediaPlayer2.mpv", 2s);
      return state && state.value->title == "Lagu Uji" && state.value->is_playing;
    }));
  }

  // A generic player whose values the test chooses.
  void start_fake(const std::string& status, const std::string& metadata,
                  const std::string& position) {
    // The mock starts with no properties. Each value below is GVariant text, wrapped in <> as a
    // variant inside the AddProperty argument tuple.
    fake = testing::start_mock_object(buses.session.address(), kFake, kMprisPath,
                                      kMprisPlayerInterface);
    BusClient c(buses.session.address());
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"PlaybackStatus", status}, {"Metadata", metadata}, {"Position", position}}) {
      c.call(kFake, kMprisPath, kMock, "AddProperty",
             std::string("('") + kMprisPlayerInterface + "', '" + name + "', <" + value + ">)");
    }
  }

  void add_fake_method(const std::string& name, const std::string& in_signature,
                       const std::string& code) {
    // The code is run by the mock each time the method is called. It goes between double quotes in
    // the argument text, so it must not contain any itself, and the empty '' makes the method
    // return nothing.
    BusClient(buses.session.address())
        .call(kFake, kMprisPath, kMock, "AddMethod",
              std::string("('") + kMprisPlayerInterface + "', '" + name + "', '" + in_signature +
                  "', '', \"" + code + "\")");
  }

  // The arguments of each call of `method` on the fake player.
  std::vector<util::VariantPtr> fake_calls(const std::string& method) {
    auto reply = BusClient(buses.session.address())
                     .call(kFake, kMprisPath, kMock, "GetMethodCalls", "('" + method + "',)");
    std::vector<util::VariantPtr> out;
    // Child 0 of the reply holds the list of recorded calls; child 1 of each entry holds that
    // call's arguments. VariantPtr takes ownership of each new reference.
    util::VariantPtr calls(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(calls.get()); ++i) {
      util::VariantPtr entry(g_variant_get_child_value(calls.get(), i));
      out.emplace_back(g_variant_get_child_value(entry.get(), 1));
    }
    return out;
  }

  int64_t player_position_us(const std::string& name) {
    auto conn = util::connect_bus(util::BusKind::Session, 5s);
    auto value = util::get_property(conn.value->get(), name.c_str(), kMprisPath,
                                    kMprisPlayerInterface, "Position", 2s);
    // The MPRIS Position is in microseconds; -1 means the property could not be read.
    return value ? g_variant_get_int64(value.value->get()) : -1;
  }

  std::vector<Json> media_events() const { return events_of_type(sink->pelora_events(), "media"); }

  // The declaration order matters: buses need home.root() at construction. Members are destroyed
  // in reverse order, so the player processes go first and the bus and temp home last.
  testing::TempHome home;
  testing::TestBuses buses{home.root()};
  testing::ScopedRecordingSink sink;
  core::CommandTable table;
  core::Services services;
  testing::ChildProcess mpv;
  testing::ChildProcess fake;
};

TEST_F(MediaPlayers, FollowsAndControlsMpv) {
  start_mpv();
  MediaMonitor monitor({.interval = 100ms, .failure_delay = 300ms});
  monitor.start();

  ASSERT_TRUE(sink->wait_for_type("media"));
  const Json first = media_events().at(0)["payload"];
  EXPECT_EQ(first["title"], "Lagu Uji");
  EXPECT_EQ(first["artist"], "Penyanyi");
  EXPECT_EQ(first["isPlaying"], true);
  // The 30 comes from the length of the generated tone, and an empty coverUrl means the player
  // gave no art.
  EXPECT_EQ(first["duration"], 30);
  EXPECT_EQ(first["coverUrl"], "");

  auto result = table.invoke_sync("media_play_pause", Json::object());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.value.is_null());
  // Counts every event showing paused so far, so a second paused event would make the wait below
  // fail.
  auto paused_events = [&] {
    size_t n = 0;
    for (const auto& e : media_events()) n += e["payload"]["isPlaying"] == false;
    return n;
  };
  ASSERT_TRUE(testing::eventually([&] { return paused_events() == 1; }));
  const size_t after_pause = media_events().size();
  // After five completed searches while paused, no new event may have arrived: an unchanged paused
  // player sends nothing.
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_searches(); },
                                       5));  // five searches while paused
  EXPECT_EQ(media_events().size(), after_pause) << Json(media_events()).dump();

  // An absolute seek through the track id.
  result = table.invoke_sync("media_seek", {{"position", 20.5}});
  ASSERT_TRUE(result.ok) << result.error;
  // 20.5 s is 20 500 000 µs; the window from 20.0 to 21.5 s allows for the player's own rounding
  // and drift.
  EXPECT_TRUE(testing::eventually(
      [&] {
        const int64_t us = player_position_us("org.mpris.MediaPlayer2.mpv");
        return us >= 20'000'000 && us <= 21'500'000;
      },
      60s))
      << player_position_us("org.mpris.MediaPlayer2.mpv");

  // The paused player quits: one placeholder, then silence.
  sink->clear();
  mpv.kill();
  ASSERT_TRUE(sink->wait_for_type("media"));
  ASSERT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_searches(); }, 5));
  const auto events = media_events();
  ASSERT_EQ(events.size(), 1u) << Json(events).dump();
  // The placeholder is compared as serialized text with a default MediaInfo, so every field must
  // match.
  EXPECT_EQ(dump_json(events[0]["payload"]), dump_json(MediaInfo{}.to_json()));
}

TEST_F(MediaPlayers, ReadsOddValuesAndFallsBackToARelativeSeek) {
  start_fake(
      "'PLAYING'",
      "{'xesam:title': <<'Lagu'>>, 'xesam:artist': <['A', 'B']>, 'mpris:length': <int64 200000000>,"
      " 'mpris:trackid': <'/org/fake/track/1'>}",
      "int64 30000000");
  add_fake_method(
      "SetPosition", "ox",
      "raise dbus.exceptions.DBusException('refused', name='org.mpris.MediaPlayer2.Error')");
  add_fake_method("Seek", "x", "");

  auto conn = util::connect_bus(util::BusKind::Session, 5s);
  ASSERT_TRUE(conn);
  auto found = find_active_player(conn.value->get(), 2s);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found.value);
  const MediaInfo& info = (*found.value)->info;
  EXPECT_EQ(info.title, "Lagu");
  EXPECT_EQ(info.artist, "A, B");
  EXPECT_TRUE(info.is_playing);
  // Microseconds are turned into whole seconds: 30 000 000 gives 30, and 200 000 000 gives 200.
  EXPECT_EQ(info.position, 30u);
  EXPECT_EQ(info.duration, 200u);

  auto result = table.invoke_sync("media_seek", {{"position", 90}});
  ASSERT_TRUE(result.ok) << result.error;
  auto set = fake_calls("SetPosition");
  ASSERT_EQ(set.size(), 1u);
  // The absolute SetPosition is tried first, with the track id and 90 s in microseconds; the mock
  // refuses it.
  EXPECT_EQ(printed(set[0].get()), "[<objectpath '/org/fake/track/1'>, <int64 90000000>]");
  auto seek = fake_calls("Seek");
  ASSERT_EQ(seek.size(), 1u);
  // The relative fallback seeks by target minus current position: 90 - 30 = 60 s, which is 60 000
  // 000 µs.
  EXPECT_EQ(printed(seek[0].get()), "[<int64 60000000>]");

  // A player that refuses "Next" still answers null; one that refuses
  // both seeks makes the seek fail with the player's error.
  result = table.invoke_sync("media_next", Json::object());
  EXPECT_TRUE(result.ok && result.value.is_null());
  add_fake_method(
      "Seek", "x",
      "raise dbus.exceptions.DBusException('nope', name='org.mpris.MediaPlayer2.Error')");
  // Now both seek methods raise, so the command fails and its error carries the player's message.
  result = table.invoke_sync("media_seek", {{"position", -5}});
  ASSERT_FALSE(result.ok);
  EXPECT_NE(result.error.find("nope"), std::string::npos) << result.error;
}

TEST_F(MediaPlayers, PausedUntitledPlayerGetsPlayPauseButNoSeek) {
  start_fake("'Paused'", "@a{sv} {}", "int64 0");
  add_fake_method("PlayPause", "", "");
  add_fake_method("Seek", "x", "");

  auto conn = util::connect_bus(util::BusKind::Session, 5s);
  auto found = find_active_player(conn.value->get(), 2s);
  ASSERT_TRUE(found);
  // The call succeeds but holds no player: a paused player with no title is not chosen.
  EXPECT_FALSE(*found.value);  // never chosen by the monitor's rule

  // Even so, the commands reach this player: PlayPause is called once, and the seek answers ok
  // without calling Seek.
  EXPECT_TRUE(table.invoke_sync("media_play_pause", Json::object()).ok);
  EXPECT_EQ(fake_calls("PlayPause").size(), 1u);
  EXPECT_TRUE(table.invoke_sync("media_seek", {{"position", 10}}).ok);
  EXPECT_TRUE(fake_calls("Seek").empty());
}

// What a paused player changes reaches the page in a following cycle.
TEST_F(MediaPlayers, PausedPlayerChangesReachThePage) {
  start_fake("'Paused'", "{'xesam:title': <'Satu'>}", "int64 0");
  MediaMonitor monitor({.interval = 100ms, .failure_delay = 300ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("media"));
  EXPECT_EQ(media_events().at(0)["payload"]["title"], "Satu");

  BusClient c(buses.session.address());
  // Properties.Set of the mock announces the change with PropertiesChanged.
  c.call(kFake, kMprisPath, "org.freedesktop.DBus.Properties", "Set",
         std::string("('") + kMprisPlayerInterface + "', 'Metadata', <{'xesam:title': <'Dua'>}>)");
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto events = media_events();
        return !events.empty() && events.back()["payload"]["title"] == "Dua";
      },
      60s))
      << Json(media_events()).dump();

  c.call(kFake, kMprisPath, "org.freedesktop.DBus.Properties", "Set",
         std::string("('") + kMprisPlayerInterface + "', 'PlaybackStatus', <'Playing'>)");
  ASSERT_TRUE(testing::eventually(
      [&] {
        const auto events = media_events();
        return !events.empty() && events.back()["payload"]["isPlaying"] == true;
      },
      60s))
      << Json(media_events()).dump();

  // The player leaves while playing: the placeholder follows.
  sink->clear();
  fake.kill();
  ASSERT_TRUE(sink->wait_for_type("media"));
  EXPECT_EQ(dump_json(media_events().at(0)["payload"]), dump_json(MediaInfo{}.to_json()));
}

TEST_F(MediaPlayers, CommandsWithoutABusAnswerAnError) {
  // The address points at a socket that does not exist in the temp home, so every command must
  // fail with a message rather than hang or answer null.
  testing::ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.root() + "/no-bus");
  for (const char* name : {"media_play_pause", "media_next", "media_prev"}) {
    const auto result = table.invoke_sync(name, Json::object());
    EXPECT_FALSE(result.ok) << name;
    EXPECT_FALSE(result.error.empty());
  }
  EXPECT_FALSE(table.invoke_sync("media_seek", {{"position", 1}}).ok);
}

// Players that change without a signal are found within a few cycles,
// however long nothing came of the searches before: one that took its name
// long before its state was in place and says nothing when the state comes,
// and a paused one that starts playing without saying so.
TEST_F(MediaPlayers, PlayerChangesWithoutASignalAreFound) {
  // The mock starts with no properties at all, so the monitor finds nothing on its first searches.
  fake =
      testing::start_mock_object(buses.session.address(), kFake, kMprisPath, kMprisPlayerInterface);
  // PlayQuietly writes the mock's property table directly, so the status changes without a
  // PropertiesChanged signal.
  add_fake_method("PlayQuietly", "",
                  std::string("self.props['") + kMprisPlayerInterface +
                      "']['PlaybackStatus'] = dbus.String('Playing', variant_level=1)");
  MediaMonitor monitor({.interval = 50ms, .failure_delay = 300ms});
  monitor.start();
  auto shown = [&](const char* title, bool playing) {
    return testing::eventually(
        [&] {
          const auto events = media_events();
          return !events.empty() && events.back()["payload"]["title"] == title &&
                 events.back()["payload"]["isPlaying"] == playing;
        },
        30s);
  };

  // Mock.AddProperty sends no PropertiesChanged.
  EXPECT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_searches(); }, 40, 60s));
  BusClient c(buses.session.address());
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"PlaybackStatus", "'Paused'"},
                                                        {"Metadata", "{'xesam:title': <'Nanti'>}"},
                                                        {"Position", "int64 0"}}) {
    c.call(kFake, kMprisPath, kMock, "AddProperty",
           std::string("('") + kMprisPlayerInterface + "', '" + name + "', <" + value + ">)");
  }
  ASSERT_TRUE(shown("Nanti", false)) << Json(media_events()).dump();

  // Another 40 searches pass on the paused player before it starts playing silently; the playing
  // state must still appear.
  EXPECT_TRUE(testing::wait_for_rounds([&] { return monitor.completed_searches(); }, 40, 60s));
  c.call(kFake, kMprisPath, kMprisPlayerInterface, "PlayQuietly", "()");
  ASSERT_TRUE(shown("Nanti", true)) << Json(media_events()).dump();
}

TEST_F(MediaPlayers, RecoversAfterTheBusRestarts) {
  const char* metadata = "{'xesam:title': <'Lagu'>}";
  start_fake("'Playing'", metadata, "int64 0");
  MediaMonitor monitor({.interval = 100ms, .failure_delay = 300ms});
  monitor.start();
  ASSERT_TRUE(sink->wait_for_type("media"));
  sink->clear();

  // The player dies along with the bus and then comes back with the same state on the restarted
  // bus.
  fake.kill();
  buses.session.restart();
  start_fake("'Playing'", metadata, "int64 0");
  // The 15 s wait gives the monitor time to reconnect after its failure delay.
  ASSERT_TRUE(sink->wait_for_type("media", 1, 15s));
  const auto events = media_events();
  // No placeholder for a player that only lost its bus; its state again.
  EXPECT_EQ(events.at(0)["payload"]["title"], "Lagu");
}

}  // namespace
}  // namespace peloryx::monitors
