#include "reminders/sound_commands.hpp"

#include <algorithm>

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
  const std::string raw = call.args.string("kind");
  const auto kind = parse_sound_kind(raw);
  if (!kind) throw CommandError("Jenis audio tidak dikenali: " + raw);

  AudioSettings stored;
  {
    auto db = call.app().db->lock();
    stored = parse_audio_settings(core::load_settings_map(*db));
  }

  if (call.args.opt_bool("muted").value_or(stored.muted)) {
    stop_playback();
    return muted();
  }
  const uint64_t volume = call.args.opt_u64("volume").value_or(stored.volume);
  const bool allowed =
      !stored.muted && stored.volume != 0 &&
      (call.args.opt_bool("preview").value_or(false) || kind_enabled(stored, *kind));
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
