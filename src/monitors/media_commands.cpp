// The media commands: play/pause, next, previous and seek on the player the
// user sees, each on a session-bus connection of its own.
#include <cmath>
#include <limits>

#include "core/errors.hpp"
#include "monitors/media.hpp"

namespace peloryx::monitors {
namespace {

// Carries out the player commands and seeks on one MPRIS player, each on a new session-bus
// connection that is closed when the command returns. send_player_command chooses its target the
// way find_active_player does but falls back to the first listed player. seek_active_player turns
// the requested seconds into microseconds capped at the track length, tries SetPosition with the
// track id and falls back to a relative Seek from the last read position. Connect and name-listing
// failures throw CommandError; the saturating helpers keep the arithmetic within int64.
constexpr double kMicros = 1'000'000.0;

// Throws CommandError with the bus error text; the connection is moved out to the caller, who then
// owns it.
util::Connection connect_session(const MediaTimeouts& timeouts) {
  auto connected = util::connect_bus(util::BusKind::Session, timeouts.connect);
  if (!connected) throw CommandError(connected.error);
  return std::move(*connected.value);
}

// NaN gives 0 and values at or past the int64 limits clamp; inside the range, the cast truncates
// toward zero.
int64_t saturate(long double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in long double; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0L) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

// NaN and negative inputs become 0; a duration of 0 means unknown and leaves the target uncapped.
// Example: 250.5 s with duration 200 gives 200,000,000 microseconds, and 1.5 s gives 1,500,000.
int64_t seek_target_microseconds(double position_seconds, uint64_t duration_seconds) {
  long double target = position_seconds;
  if (std::isnan(target) || target < 0) target = 0;
  if (duration_seconds > 0 && target > static_cast<long double>(duration_seconds))
    target = duration_seconds;
  return saturate(std::round(target * static_cast<long double>(kMicros)));
}

int64_t seek_offset_microseconds(int64_t target_us, uint64_t position_seconds) {
  // 128-bit arithmetic cannot overflow here. Example: target 10,000,000 at position 4 s gives
  // 6,000,000; extreme inputs clamp to the int64 limits.
  const __int128 offset =
      static_cast<__int128>(target_us) - static_cast<__int128>(position_seconds) * 1'000'000;
  if (offset > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (offset < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(offset);
}

void send_player_command(const char* method, const MediaTimeouts& timeouts) {
  const util::Connection conn = connect_session(timeouts);
  auto names = util::list_names(conn.get(), timeouts.call);
  if (!names) throw CommandError(names.error);
  const auto players = filter_mpris_names(*names.value);
  // Having no MPRIS player is not an error: the command does nothing.
  if (players.empty()) return;

  const std::string* target = nullptr;
  for (const auto& name : players) {
    auto state = read_player_state(conn.get(), name, timeouts.call);
    if (!state) continue;
    if (state.value->is_playing) {
      target = &name;
      break;
    }
    if (!target && state.value->title != kNoMusicTitle) target = &name;
  }
  // When no player qualifies or none could be read, the first listed name gets the command.
  if (!target) target = &players.front();
  // A player that refuses the method (or does not answer) is not an error
  // of the command.
  (void)util::call(conn.get(), target->c_str(), kMprisPath, kMprisPlayerInterface, method, nullptr,
                   nullptr, timeouts.call);
}

void seek_active_player(double position_seconds, const MediaTimeouts& timeouts) {
  const util::Connection conn = connect_session(timeouts);
  auto found = find_active_player(conn.get(), timeouts.call);
  if (!found) throw CommandError(found.error);
  // With no active player, the seek does nothing.
  if (!*found.value) return;
  const ActivePlayer& player = **found.value;
  const int64_t target = seek_target_microseconds(position_seconds, player.info.duration);

  auto metadata = util::get_property(conn.get(), player.bus_name.c_str(), kMprisPath,
                                     kMprisPlayerInterface, "Metadata", timeouts.call);
  // Without a readable track id, SetPosition cannot be called and the relative Seek below is used.
  const auto track_id = metadata ? metadata_track_id(metadata.value->get()) : std::nullopt;
  if (track_id) {
    auto set = util::call(conn.get(), player.bus_name.c_str(), kMprisPath, kMprisPlayerInterface,
                          "SetPosition",
                          g_variant_new("(ox)", track_id->c_str(), static_cast<gint64>(target)),
                          nullptr, timeouts.call);
    // A refused or unanswered SetPosition falls through to Seek.
    if (set) return;
  }
  // position is whole seconds from the last read, so the relative offset may be off by up to one
  // second.
  const int64_t offset = seek_offset_microseconds(target, player.info.position);
  auto seek =
      util::call(conn.get(), player.bus_name.c_str(), kMprisPath, kMprisPlayerInterface, "Seek",
                 g_variant_new("(x)", static_cast<gint64>(offset)), nullptr, timeouts.call);
  if (!seek) throw CommandError(seek.error);
}

}  // namespace peloryx::monitors
