// The reminders read their settings as the program's settings table says:
// each reader, fed from a real database file, gives the table's default for a
// missing or unreadable value, clamps to the table's range and reads booleans
// by the table's rule. The expectations come from config/settings.json itself.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "support/settings_json.hpp"
#include "reminders/audio_settings.hpp"
#include "reminders/prayer_times.hpp"
#include "reminders/scheduler.hpp"
#include "util/numbers.hpp"

namespace peloryx::reminders {
namespace {

using testing_support::settings_json_entry;

double number(const Json& text) {
  return util::parse_double(text.get<std::string>()).value();
}

class SettingsTable : public ::testing::Test {
 protected:
  test::RemindersFixture fx;

  // What the readers make of the settings after the key is set to text, or
  // removed when there is no text.
  core::SettingsMap stored(const std::string& key, const std::optional<std::string>& text) {
    // The lock is held across both the write and the reload, so the returned map reflects exactly
    // this change.
    auto db = fx.state->db->lock();
    if (text) {
      core::write_setting(*db, key, *text);
    } else {
      // Deleting the row, rather than writing an empty string, is what reaches the missing-value
      // path; empty text is tested as a separate case.
      db->prepare("DELETE FROM settings WHERE key = ?1").bind(1, key).run();
    }
    // The whole table is reloaded, so other keys keep whatever the fixture or earlier iterations
    // left there.
    return core::load_settings_map(*db);
  }
};

TEST_F(SettingsTable, BooleansReadByTheirRuleAndMissingOnesByTheirDefault) {
  struct Reader {
    const char* key;
    const char* rule_member;  // the table's member that names the reader's rule
    std::function<bool(const core::SettingsMap&)> read;
  };
  // The same key appears twice because the scheduler may read `waterReminderEnabled` by a
  // different rule than the audio reader.
  const Reader readers[] = {
      {"audioMuted", "rule", [](const auto& m) { return parse_audio_settings(m).muted; }},
      {"soundEffectsEnabled", "rule",
       [](const auto& m) { return parse_audio_settings(m).sound_effects_enabled; }},
      {"azanSoundEnabled", "rule",
       [](const auto& m) { return parse_audio_settings(m).azan_sound_enabled; }},
      {"waterReminderEnabled", "rule",
       [](const auto& m) { return parse_audio_settings(m).water_reminder_enabled; }},
      {"waterReminderEnabled", "schedulerRule",
       [](const auto& m) { return parse_reminder_settings(m).water_enabled; }},
  };
  for (const Reader& r : readers) {
    const Json entry = settings_json_entry(r.key);
    // When the entry has no member named by `rule_member`, this falls back to the plain "rule", so
    // "schedulerRule" only changes anything if the table defines it.
    const std::string rule = entry.value(r.rule_member, entry.at("rule").get<std::string>());
    // The table holds the default as text, so a boolean default counts as on only when it is
    // exactly "true".
    const bool on_default = entry.at("default") == "true";
    // Under "unlessFalse", anything but the exact text "false" reads as on; under any other rule
    // only the exact "true" does. For example, "False" reads true under "unlessFalse" and false
    // otherwise.
    const bool odd_text_on = rule == "unlessFalse";
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, on_default}, {"true", true},         {"false", false},
        {"TRUE", odd_text_on},      {"False", odd_text_on}, {"", odd_text_on},
    };
    // `stored` rewrites the same key on each pass, so the cases run in order against one database;
    // the missing case deletes the row first.
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(r.read(stored(r.key, text)), expected)
          << r.key << " (" << r.rule_member << ") = " << text.value_or("<missing>");
    }
  }
}

TEST_F(SettingsTable, WholeNumbersFallBackToTheDefaultAndStayInTheReadersRange) {
  struct Reader {
    const char* key;
    const char* range_member;
    std::function<int64_t(const core::SettingsMap&)> read;
  };
  const Reader readers[] = {
      {"waterIntervalMinutes", "schedulerRange",
       [](const auto& m) { return parse_reminder_settings(m).water_interval_minutes; }},
      {"prayerReminderMins", "schedulerRange",
       [](const auto& m) { return parse_reminder_settings(m).prayer_reminder_minutes; }},
  };
  for (const Reader& r : readers) {
    const Json entry = settings_json_entry(r.key);
    // Uses the reader's own range member when the entry has one, otherwise the shared "range".
    const Json range = entry.value(r.range_member, entry.at("range"));
    const auto low = range.at(0).get<int64_t>();
    const auto high = range.at(1).get<int64_t>();
    // The default is text and is read as a double, then truncated to a whole number.
    const auto fallback = static_cast<int64_t>(number(entry.at("default")));
    // Leading space or letters fall back instead of parsing. Values one past a bound clamp to that
    // bound: with a range of [5, 120], "4" reads 5 and "121" reads 120.
    const std::pair<std::optional<std::string>, int64_t> cases[] = {
        {std::nullopt, fallback},         {"abc", fallback},          {" 5", fallback},
        {std::to_string(low - 1), low},   {std::to_string(low), low}, {std::to_string(high), high},
        {std::to_string(high + 1), high},
    };
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(r.read(stored(r.key, text)), expected)
          << r.key << " = " << text.value_or("<missing>");
    }
  }

  // The volume takes an unsigned number only: no negative reaches the clamp.
  const Json volume = settings_json_entry("audioVolume");
  // Only the upper bound is taken here, because the negative case falls back rather than clamping.
  const auto high = volume.at("range").at(1).get<int64_t>();
  const auto fallback = static_cast<int64_t>(number(volume.at("default")));
  // "65535" clamps to the high bound while "65536" falls back, so the width of the unsigned parse
  // is checked before the clamp.
  const std::pair<std::optional<std::string>, int64_t> cases[] = {
      {std::nullopt, fallback},
      {"abc", fallback},
      {"-5", fallback},
      {std::to_string(high), high},
      {std::to_string(high + 1), high},
      {"65535", high},
      {"65536", fallback},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_audio_settings(stored("audioVolume", text)).volume, expected)
        << "audioVolume = " << text.value_or("<missing>");
  }
}

TEST_F(SettingsTable, DecimalsFallBackToTheDefault) {
  struct Reader {
    const char* key;
    std::function<double(const core::SettingsMap&)> read;
  };
  const Reader readers[] = {
      {"prayerLatitude", [](const auto& m) { return parse_reminder_settings(m).latitude; }},
      {"prayerLongitude", [](const auto& m) { return parse_reminder_settings(m).longitude; }},
      {"prayerTimezone", [](const auto& m) { return parse_reminder_settings(m).timezone; }},
      {"waterGoalLiters",
       [](const auto& m) { return parse_reminder_settings(m).water_goal_liters; }},
  };
  for (const Reader& r : readers) {
    // The fallback is parsed the same way as the reader's default, so exact double equality is
    // expected to hold.
    const double fallback = number(settings_json_entry(r.key).at("default"));
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, fallback}, {"abc", fallback}, {"1.5 ", fallback}, {"1.5", 1.5}};
    for (const auto& [text, expected] : cases) {
      EXPECT_EQ(r.read(stored(r.key, text)), expected)
          << r.key << " = " << text.value_or("<missing>");
    }
  }
  // A goal must be above 0 to count.
  const double goal = number(settings_json_entry("waterGoalLiters").at("default"));
  // Zero and negatives fail the above-0 check, and "inf" also falls back, so a non-finite goal
  // does not count either.
  for (const char* text : {"0", "-1", "inf"}) {
    EXPECT_EQ(parse_reminder_settings(stored("waterGoalLiters", text)).water_goal_liters, goal)
        << text;
  }
}

// The six clock times of a prayer record (the minute may turn between two
// computations, the clock times do not).
Json clock_times(const Json& p) {
  // Only these six keys are compared, so other fields that may differ between two computations
  // cannot fail the test.
  Json out = Json::object();
  for (const char* key : {"subuh", "terbit", "dzuhur", "ashar", "maghrib", "isya"})
    out[key] = p.at(key);
  return out;
}

// The scheduler's reminders and the prayer strip (get_prayer_times) place a
// stored offset that does not parse at the same hour: the table's default.
TEST_F(SettingsTable, AnUnparsableTimezoneIsTheTablesDefaultForTheSchedulerAndTheStrip) {
  const double fallback = number(settings_json_entry("prayerTimezone").at("default"));
  const double lat = number(settings_json_entry("prayerLatitude").at("default"));
  const double lon = number(settings_json_entry("prayerLongitude").at("default"));
  // The sink records every emitted event so the cycle's prayer update can be inspected.
  auto sink = std::make_shared<test::RecordingSink>();
  core::set_event_sink(sink);
  const std::time_t at = std::time(nullptr);
  SchedulerOptions options;
  // The clock is pinned to `at`, so the scheduler computes for the same instant as
  // `compute_prayer_times_at` below.
  options.clock = [at] { return at; };
  // The stub reports nothing played, so a cycle never starts a real sound.
  options.play = [](SoundKind, unsigned) { return PlaySoundResult{false, "none"}; };

  for (const char* text : {"abc", " 8", "8 jam", ""}) {
    SCOPED_TRACE(text);
    sink->clear();
    // Every other setting is cleared so latitude and longitude come from the table defaults that
    // the expected times use.
    fx.exec("DELETE FROM settings WHERE key != 'prayerTimezone'");
    const core::SettingsMap map = stored("prayerTimezone", std::string(text));
    EXPECT_EQ(parse_reminder_settings(map).timezone, fallback);

    ReminderScheduler(fx.state->db, options).run_cycle();
    const auto updates = sink->of("pelora-prayer-update");
    // One cycle must emit exactly one prayer update; `ASSERT` stops before indexing an empty list.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(clock_times(updates[0]),
              clock_times(to_json(compute_prayer_times_at(lat, lon, fallback, at))));

    const Json strip = clock_times(fx.ok("get_prayer_times"));
    EXPECT_EQ(strip, clock_times(to_json(compute_prayer_times(lat, lon, fallback))));
    // A one-hour shift must change the clock times, so the equality above cannot pass whatever the
    // offset.
    EXPECT_NE(strip, clock_times(to_json(compute_prayer_times(lat, lon, fallback + 1))))
        << "an hour apart must show";
  }
  // The sink is process-wide and is cleared so later tests do not record into this one.
  core::set_event_sink(nullptr);
}

TEST_F(SettingsTable, AnEmptyTableReadsAsTheDefaults) {
  fx.exec("DELETE FROM settings");
  const core::SettingsMap none = core::load_settings_map(*fx.state->db->lock());
  const ReminderSettings reminders = parse_reminder_settings(none);
  const AudioSettings audio = parse_audio_settings(none);
  // Default-constructed structs give the values the readers fall back to; the checks below tie
  // them to the table's defaults.
  const ReminderSettings plain;
  const AudioSettings plain_audio;
  EXPECT_EQ(reminders.latitude, plain.latitude);
  EXPECT_EQ(reminders.water_interval_minutes, plain.water_interval_minutes);
  EXPECT_EQ(reminders.prayer_reminder_minutes, plain.prayer_reminder_minutes);
  EXPECT_EQ(reminders.water_goal_liters, plain.water_goal_liters);
  EXPECT_EQ(audio.volume, plain_audio.volume);
  EXPECT_EQ(audio.muted, plain_audio.muted);
  // The values a cycle takes when it cannot read the settings at all are the table's.
  EXPECT_EQ(plain.prayer_reminder_minutes,
            number(settings_json_entry("prayerReminderMins").at("default")));
  EXPECT_EQ(plain.timezone, number(settings_json_entry("prayerTimezone").at("default")));
  EXPECT_EQ(plain_audio.volume, number(settings_json_entry("audioVolume").at("default")));
}

}  // namespace
}  // namespace peloryx::reminders
