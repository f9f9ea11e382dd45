#include "reminders/sound_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/assets.hpp"
#include "fixture.hpp"
#include "reminders/audio_settings.hpp"
#include "reminders/sound_playback.hpp"
#include "support/wait.hpp"
#include "util/numbers.hpp"

namespace peloryx::reminders {
namespace {

namespace fs = std::filesystem;

TEST(AudioSettings, DerivesEachValueLeniently) {
  // An empty map reads a volume of 80.
  EXPECT_EQ(parse_audio_settings({}).volume, 80);
  const AudioSettings empty = parse_audio_settings({{"unrelated", "x"}});
  EXPECT_FALSE(empty.muted);
  EXPECT_TRUE(empty.sound_effects_enabled && empty.water_reminder_enabled &&
              empty.azan_sound_enabled);

  // Only plain digits with an optional leading '+' parse, and "007" reads as 7. Whitespace, a
  // decimal point, a lone sign, negatives and anything past 65535 fall back to 80, while a
  // parsable value above 100 clamps to 100.
  const std::pair<const char*, int> volumes[] = {
      {"0", 0},    {"100", 100},   {"150", 100},   {"+40", 40},   {"007", 7},
      {"-5", 80},  {"100000", 80}, {"65535", 100}, {"65536", 80}, {"", 80},
      {" 50", 80}, {"50 ", 80},    {"99.5", 80},   {"+", 80},     {"50\n", 80}};
  for (const auto& [text, volume] : volumes) {
    EXPECT_EQ(parse_audio_settings({{"audioVolume", text}}).volume, volume) << "'" << text << "'";
  }
  // Mute needs the exact lower-case "true"; "1" and "TRUE" leave it off.
  for (const char* text : {"TRUE", "True", "1", ""})
    EXPECT_FALSE(parse_audio_settings({{"audioMuted", text}}).muted);
  EXPECT_TRUE(parse_audio_settings({{"audioMuted", "true"}}).muted);
  for (const char* key : {"soundEffectsEnabled", "waterReminderEnabled", "azanSoundEnabled"}) {
    const AudioSettings off = parse_audio_settings({{key, "false"}});
    // The AND fails if any one switch is off, so this checks only that the named key turned
    // something off.
    EXPECT_FALSE(off.sound_effects_enabled && off.water_reminder_enabled && off.azan_sound_enabled)
        << key;
    // Only the exact text "false" turns a switch off; "0", "no", other casings and empty text
    // leave it on.
    for (const char* text : {"False", "FALSE", "0", "no", ""}) {
      const AudioSettings on = parse_audio_settings({{key, text}});
      EXPECT_TRUE(on.sound_effects_enabled && on.water_reminder_enabled && on.azan_sound_enabled)
          << key << text;
    }
  }
}

TEST(AudioSettings, EachKindHasItsSwitch) {
  // The field order follows from the checks below: mute, volume, then the effects, water and azan
  // switches. Timer stays on even with every switch off.
  const AudioSettings all_off{false, 80, false, false, false};
  for (SoundKind kind : kAllSoundKinds)
    EXPECT_EQ(kind_enabled(all_off, kind), kind == SoundKind::Timer);
  EXPECT_TRUE(kind_enabled({false, 80, false, true, false}, SoundKind::WaterReminder));
  EXPECT_TRUE(kind_enabled({false, 80, false, false, true}, SoundKind::Azan));
  EXPECT_TRUE(kind_enabled({false, 80, false, false, true}, SoundKind::AzanReminder));
  EXPECT_TRUE(kind_enabled({false, 80, true, false, false}, SoundKind::Success));
}

TEST(SoundKinds, AcceptTheKnownSpellings) {
  // Surrounding ASCII and Unicode spaces are trimmed, case is ignored and a hyphen is accepted. An
  // inner space, a trailing digit or empty text is refused.
  EXPECT_EQ(parse_sound_kind(" Azan-Reminder "), SoundKind::AzanReminder);
  EXPECT_EQ(parse_sound_kind("WATER"), SoundKind::Water);
  EXPECT_EQ(parse_sound_kind("water-reminder"), SoundKind::WaterReminder);
  EXPECT_EQ(parse_sound_kind("\u00a0timer\u2003"), SoundKind::Timer);
  EXPECT_FALSE(parse_sound_kind("azan reminder"));
  EXPECT_FALSE(parse_sound_kind("water_reminder2"));
  EXPECT_FALSE(parse_sound_kind(""));
}

// play_sound and stop_sound through the command table, over a real
// database, with a fake player that keeps playing until it is ended.
class SoundCommands : public ::testing::Test {
 protected:
  test::RemindersFixture fx;
  std::string bin = fx.home.root() + "/bin";
  std::string log = fx.home.root() + "/pids";
  // PATH holds only the fake directory, so looking up the player finds this `paplay` script.
  testing::ScopedEnv path{"PATH", bin};

  SoundCommands() {
    // `exec` keeps the shell's pid, so the logged pid is the sleeping process that stopping must
    // end.
    testing::write_file(bin + "/paplay",
                        "#!/bin/sh\necho $$ >> '" + log + "'\nexec /bin/sleep 30\n");
    fs::permissions(bin + "/paplay", fs::perms::owner_all);
    // Every asset lookup returns a 1000-sample WAV, so any sound kind has data to play.
    core::set_asset_lookup([](std::string_view) -> std::optional<std::string> {
      return test::make_wav(std::vector<int16_t>(1000, 5));
    });
  }
  ~SoundCommands() override {
    stop_playback();
    core::set_asset_lookup(nullptr);
  }

  // Pids logged so far, once at least `n` have been logged.
  std::vector<std::string> pids(size_t n) const {
    std::vector<std::string> out;
    // Rereads the whole log on each poll for up to 30 s. Only newline-terminated lines count, so a
    // pid still being written is not taken.
    testing::eventually(
        [&] {
          out.clear();
          if (fs::exists(log)) {
            const std::string text = testing::read_file(log);
            for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
                 at = end + 1) {
              out.push_back(text.substr(at, end - at));
            }
          }
          return out.size() >= n;
        },
        std::chrono::seconds(30));
    return out;
  }
  // Starts a sound that keeps playing; answers its player's pid.
  std::string start_playing() {
    // `pids(0)` returns at once with the current count.
    const size_t before = pids(0).size();
    const Json r = fx.ok("play_sound",
                         {{"kind", "timer"}, {"volume", 100}, {"muted", false}, {"preview", true}});
    EXPECT_EQ(r, (Json{{"played", true}, {"backend", "paplay"}}));
    const auto all = pids(before + 1);
    // Answers empty text when no new pid appeared; `alive("")` is false, so the caller's assert
    // fails.
    return all.size() > before ? all.back() : std::string();
  }
  static bool alive(const std::string& pid) {
    const auto n = util::parse_int64(pid);
    // Signal 0 only checks that the pid exists, and an unparsable pid reads as not alive.
    return n && ::kill(static_cast<pid_t>(*n), 0) == 0;
  }
};

TEST_F(SoundCommands, CombineArgumentsWithTheStoredSettings) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> stored;
    Json args;
    const char* backend;
    bool stops_current;
  };
  const Case cases[] = {
      {"stored mute wins over the arguments",
       {{"audioMuted", "true"}},
       {{"kind", "timer"}, {"muted", false}, {"volume", 80}},
       "muted",
       false},
      {"muted argument stops", {}, {{"kind", "timer"}, {"muted", true}}, "muted", true},
      {"volume 0 argument stops", {}, {{"kind", "timer"}, {"volume", 0}}, "muted", true},
      {"stored volume 0",
       {{"audioVolume", "0"}},
       {{"kind", "timer"}, {"volume", 50}},
       "muted",
       false},
      {"effects off", {{"soundEffectsEnabled", "false"}}, {{"kind", "click"}}, "muted", false},
      {"effects off, preview",
       {{"soundEffectsEnabled", "false"}},
       {{"kind", "click"}, {"preview", true}},
       "paplay",
       true},
      {"timer has no switch",
       {{"soundEffectsEnabled", "false"},
        {"azanSoundEnabled", "false"},
        {"waterReminderEnabled", "false"}},
       {{"kind", " TIMER"}},
       "paplay",
       true},
      {"azan off", {{"azanSoundEnabled", "false"}}, {{"kind", "Azan-Reminder"}}, "muted", false},
      {"azan off, preview",
       {{"azanSoundEnabled", "false"}},
       {{"kind", "azan"}, {"preview", true}},
       "paplay",
       true},
      {"volume 200 plays", {}, {{"kind", "water_reminder"}, {"volume", 200}}, "paplay", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the table defaults, so the player started next is not muted by a
    // previous case's settings.
    fx.exec("DELETE FROM settings");
    const std::string pid = start_playing();
    ASSERT_TRUE(alive(pid));
    for (const auto& [k, v] : c.stored) fx.set(k, v);
    // The count is taken before the call, so a player this case starts is waited for by its own
    // new line.
    const size_t logged = pids(0).size();
    const Json r = fx.ok("play_sound", c.args);
    EXPECT_EQ(r["backend"], c.backend);
    // A call reports played exactly when it used the fake player; the muted and switched-off cases
    // report "muted" and leave the earlier player running.
    EXPECT_EQ(r["played"], std::string(c.backend) == "paplay");
    EXPECT_EQ(alive(pid), !c.stops_current);
    // A player started by the case logs itself before it is ended.
    if (r["played"] == true) pids(logged + 1);
    // Ends whichever player is still running before the next case starts its own.
    stop_playback();
  }
}

TEST_F(SoundCommands, RefuseUnknownKindsAndBadArguments) {
  auto r = fx.call("play_sound", {{"kind", "azan reminder"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Jenis audio tidak dikenali: azan reminder");
  // 300 is above the range, -1 is negative and 2.5 is not whole; the command refuses each of them.
  for (const Json& volume : {Json(300), Json(-1), Json(2.5)}) {
    EXPECT_FALSE(fx.call("play_sound", {{"kind", "timer"}, {"volume", volume}}).ok);
  }
  EXPECT_FALSE(fx.call("play_sound", {{"kind", "timer"}, {"muted", "yes"}}).ok);
}

TEST_F(SoundCommands, StopSoundEndsThePlayer) {
  const std::string pid = start_playing();
  ASSERT_TRUE(alive(pid));
  const auto r = fx.call("stop_sound");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  // Starts the sound commands' tests: pure tests of the audio-settings, switch and sound-kind
  // parsers on in-memory maps, then `play_sound` and `stop_sound` run through the command table
  // over a real database. The `SoundCommands` fixture points PATH at a directory holding only a
  // fake `paplay` script, which logs its pid and sleeps. It also serves a generated WAV for every
  // asset, so each command starts a real child process. `start_playing` launches a preview timer
  // sound and waits for its pid; each case then uses `kill(pid, 0)` to check whether that player
  // survived.
  EXPECT_FALSE(alive(pid)) << "ended and collected, not left as a zombie";
  EXPECT_TRUE(fx.call("stop_sound").ok) << "stopping nothing is fine";
}

}  // namespace
}  // namespace peloryx::reminders
