#pragma once
// Sound playback on Windows: the prepared WAV bytes go to PlaySoundW from
// memory and play asynchronously. One sound at a time: a newer playback or
// a stop purges the current one, and a playback overtaken while it starts
// answers "cancelled".
#include <cstdint>
#include <functional>

#include "reminders/audio_settings.hpp"
#include "reminders/sound_playback.hpp"

namespace peloryx::windows {

inline constexpr unsigned kSndAsync = 0x1;
inline constexpr unsigned kSndNoDefault = 0x2;
inline constexpr unsigned kSndMemory = 0x4;
inline constexpr unsigned kSndPurge = 0x40;

// Picks and scales the kind's sound as every platform does (the override
// in the data folder's "sounds" folder first) and starts it. Answers
// "winmm", "muted" or "cancelled"; throws CommandError with
// "Format header WAV tidak valid" or
// "Win32 PlaySoundW gagal memulai pemutaran WAV".
reminders::PlaySoundResult play_sound_blocking_windows(reminders::SoundKind kind, unsigned volume);

// Purges the current sound and makes every playback still starting give
// up. Safe from any thread at any time.
void stop_playback_windows();

// The PlaySoundW call (sound data or null, flags), replaceable so tests can
// watch it and stand in for what wine does differently; null restores it.
using PlaySoundCall = std::function<bool(const void* sound, unsigned flags)>;
void set_play_sound_call(PlaySoundCall call);
bool real_play_sound(const void* sound, unsigned flags);

// For tests: the playback counter, and whether a WAV buffer is kept.
uint64_t playback_generation();
bool playback_buffer_held();

}  // namespace peloryx::windows
