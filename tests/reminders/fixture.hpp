/*
 * Builds the bench for the reminders module. Little-endian helpers wrap given samples in a mono
 * WAV header, and a guard sets TZ and reapplies it with tzset. RemindersFixture opens the app
 * database, installs the module's commands on a CommandTable, and offers synchronous calls plus
 * direct setting and SQL writes. Members are constructed in declaration order, so home exists
 * before make_state opens the database under core::get_data_dir().
 */
#pragma once
// A real database file in a private home with the reminders commands bound.
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "core/services.hpp"
#include "reminders/module.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_home.hpp"

namespace peloryx::reminders::test {

// Low byte first: 0x1234 is written as 0x34, then 0x12.
inline void put_u16(std::string& b, uint16_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>(v >> 8);
}
inline void put_u32(std::string& b, uint32_t v) {
  put_u16(b, static_cast<uint16_t>(v & 0xFFFF));
  put_u16(b, static_cast<uint16_t>(v >> 16));
}

// A mono WAV: PCM 16-bit by default, 22050 Hz.
inline std::string make_wav(const std::vector<int16_t>& samples, uint16_t format = 1,
                            uint16_t bits = 16) {
  std::string data;
  for (int16_t s : samples) put_u16(data, static_cast<uint16_t>(s));
  std::string b = "RIFF";
  // The RIFF size counts everything after this field. "WAVE" is 4 bytes, the fmt chunk 24 and the
  // data header 8, which makes 36; three samples therefore give 36 + 6 = 42.
  put_u32(b, static_cast<uint32_t>(36 + data.size()));
  b += "WAVEfmt ";
  put_u32(b, 16);
  put_u16(b, format);
  put_u16(b, 1);
  put_u32(b, 22050);
  // Byte rate and block align follow from a single channel: at 16 bits that is 44100 bytes per
  // second and 2 bytes per frame.
  put_u32(b, 22050 * bits / 8);
  put_u16(b, bits / 8);
  put_u16(b, bits);
  b += "data";
  put_u32(b, static_cast<uint32_t>(data.size()));
  return b + data;
}

using RecordingSink = peloryx::testing::RecordingSink;

// The process's time zone for the life of the object.
class ScopedTimeZone {
 public:
  // tzset runs after the variable is set, so the C library's local-time functions pick up the new
  // zone.
  explicit ScopedTimeZone(const char* zone) { m_env.emplace("TZ", std::string(zone)), tzset(); }
  ~ScopedTimeZone() {
    m_env.reset();  // the earlier value comes back
    // Runs after the reset, so the restored TZ is the one read.
    tzset();
  }

 private:
  std::optional<testing::ScopedEnv> m_env;
};

struct RemindersFixture {
  testing::TempHome home;
  std::shared_ptr<core::AppState> state = make_state(home);
  core::CommandTable table{state, 2, 2};
  core::Services services;

  RemindersFixture() {
    core::Registry registry{table, services};
    install(registry);
  }
  // The table is shut down here, before any member is destroyed, while state is still alive.
  ~RemindersFixture() { table.shutdown(); }

  core::CommandResult call(const std::string& name, Json args = Json::object()) {
    return table.invoke_sync(name, std::move(args));
  }
  // The answer of a command that must succeed.
  Json ok(const std::string& name, Json args = Json::object()) {
    core::CommandResult r = call(name, std::move(args));
    // The command's name leads the message, so a failing setup call shows which command broke.
    if (!r.ok) throw std::runtime_error(name + " failed: " + r.error);
    return r.value;
  }
  void set(const std::string& key, const std::string& value) {
    // Each direct write holds the shared database's lock for that one statement.
    auto db = state->db->lock();
    core::write_setting(*db, key, value);
  }
  void exec(const std::string& sql) {
    auto db = state->db->lock();
    db->exec(sql);
  }

 private:
  static std::shared_ptr<core::AppState> make_state(const testing::TempHome& home) {
    auto state = std::make_shared<core::AppState>();
    (void)home;
    core::OpenedDatabase opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
    state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
    return state;
  }
};

}  // namespace peloryx::reminders::test
