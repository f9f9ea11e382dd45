#pragma once
// Native playback of the short notification sounds: one sound at a time
// through the first external player that works. A newer playback or a stop
// ends the current player; a playback overtaken while it starts answers
// "cancelled".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "reminders/audio_settings.hpp"
#include "util/json.hpp"

namespace peloryx::reminders {

struct PlaySoundResult {
  bool played = false;
  std::string backend;  // the player's name, "muted" or "cancelled"
};

Json to_json(const PlaySoundResult& result);

// Picks the kind's sound (an override in the data folder's "sounds" folder,
// else the built-in one), scales it to `volume` (0 silent, 100 or more
// unchanged), writes it to a temporary file and starts a player. Returns
// about 20 ms after the player started; blocks, so run it off the GUI and
// command threads. Throws CommandError with the user-visible message.
PlaySoundResult play_sound_blocking(SoundKind kind, unsigned volume);

// Ends whatever plays and makes every playback still starting give up.
// Safe from any thread at any time.
void stop_playback();

// How long a started player gets before it counts as playing (20 ms). A
// player that has ended by then succeeded or failed at once. Tests with
// slow fake players lengthen it.
void set_player_start_check(std::chrono::milliseconds delay);

// The file's bytes when it is a regular file of at most 20 MiB that starts
// like a RIFF/WAVE file.
std::optional<std::string> read_wav_file(const std::string& path);

// Scales 16-bit PCM samples in place by (volume/100)^1.35; other formats,
// and volume 100 or more, stay unchanged.
void scale_wav_volume(std::string& bytes, unsigned volume);

}  // namespace peloryx::reminders
