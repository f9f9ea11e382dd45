#pragma once
// The WAV bytes a sound kind plays, and the checks and volume scaling that
// every platform's playback shares.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "reminders/audio_settings.hpp"

namespace peloryx::reminders {

// What playback needs to know of a RIFF/WAVE file's chunks.
struct WavLayout {
  bool pcm16 = false;
  uint32_t byte_rate = 0;
  std::optional<std::pair<size_t, size_t>> data;  // [begin, end)
};
WavLayout inspect_wav(const std::string& bytes);

// At least 44 bytes with "RIFF" and "WAVE" where a header has them.
bool has_wav_header(const std::string& bytes);

// The kind's override "<kind>.wav" in `sounds_dir` when it reads as a WAV
// file, else the built-in sound (empty when there is none).
std::string choose_sound_bytes(SoundKind kind, const std::string& sounds_dir);

}  // namespace peloryx::reminders
