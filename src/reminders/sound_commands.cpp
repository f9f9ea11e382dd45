/*
 * Serves the page's sound commands. play_sound reads the stored audio settings under the database
 * lock, lets the request's own mute and volume values override them, and plays natively only when
 * the stored settings permit it. stop_sound ends whatever is playing.
 */
#include "reminders/sound_commands.hpp"

#include <algorithm>

#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "core/settings.hpp"
#include "reminders/audio_settings.hpp"
#include "reminders/sound_playback.hpp"

namespace peloryx::reminders {
namespace {

Json muted() {
  return to_json(PlaySoundResult{false, "muted"});
}

}  // namespace

Json play_sound_command(const core::CommandCall& call) {
  using namespace core::arg::play_sound;
  const std::string raw = call.args.get(kKind);
  const auto kind = parse_sound_kind(raw);
  if (!kind) throw CommandError("Jenis audio tidak dikenali: " + raw);

  AudioSettings stored;
  {
    auto db = call.app().db->lock();
    // The lock is released when this block ends, before the blocking playback call starts.
    stored = parse_audio_settings(core::load_settings_map(*db));
  }

  if (call.args.get(kMuted).value_or(stored.muted)) {
    stop_playback();
    return muted();
  }
  const uint64_t volume = call.args.get(kVolume).value_or(stored.volume);
  // A stored mute or a stored volume of 0 refuses playback even when the request brings its own
  // volume. A preview skips only the per-kind switch.
  const bool allowed = !stored.muted && stored.volume != 0 &&
                       (call.args.get(kPreview).value_or(false) || kind_enabled(stored, *kind));
  // A requested volume of 0 stops what is playing, while a refused playback leaves the current
  // sound playing.
  if (volume == 0) {
    stop_playback();
    return muted();
  }
  if (!allowed) return muted();
  return to_json(
      play_sound_blocking(*kind, static_cast<unsigned>(std::min<uint64_t>(volume, 100))));
}

Json stop_sound_command(const core::CommandCall&) {
  stop_playback();
  return nullptr;
}

}  // namespace peloryx::reminders
