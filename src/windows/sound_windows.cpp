/*
 * Plays reminder sounds through PlaySoundW from memory and stops them, all through one shared
 * slot. The slot holds a counter that each stop and each playback start bumps, a mutex, the WAV
 * bytes Windows reads while an asynchronous sound plays, and a replaceable play call. A playback
 * takes its number first and prepares the bytes without the lock. Then, under the lock, it purges
 * the current sound and answers "cancelled" if the counter has moved on in the meantime.
 */
#include "windows/sound_windows.hpp"

#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "reminders/wav_data.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// Process-wide and never destroyed: Windows reads `playing_wav` while the
// sound plays, until a purge.
struct PlaybackSlot {
  std::atomic<uint64_t> generation{0};
  std::mutex mutex;
  std::optional<std::string> playing_wav;
  PlaySoundCall call;  // guarded by `mutex`
};

PlaybackSlot& slot() {
  // Allocated and never deleted, so the bytes stay valid through static destruction while a sound
  // may still be playing.
  static auto* s = new PlaybackSlot;
  return *s;
}

// The caller holds `s.mutex`, which guards `call`; an empty call falls back to the real
// PlaySoundW.
bool play_locked(PlaybackSlot& s, const void* sound, unsigned flags) {
  return s.call ? s.call(sound, flags) : real_play_sound(sound, flags);
}

std::string sounds_dir() {
  const std::filesystem::path dir =
      std::filesystem::path(to_wide(get_data_dir_windows())) / L"sounds";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return to_utf8_lossy(dir.wstring());
}

}  // namespace

bool real_play_sound(const void* sound, unsigned flags) {
  return PlaySoundW(static_cast<LPCWSTR>(sound), nullptr, flags) != FALSE;
}

void set_play_sound_call(PlaySoundCall call) {
  PlaybackSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.call = std::move(call);
}

uint64_t playback_generation() {
  return slot().generation.load();
}

bool playback_buffer_held() {
  PlaybackSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.playing_wav.has_value();
}

void stop_playback_windows() {
  PlaybackSlot& s = slot();
  // Bumped before waiting for the lock, so a playback that is still preparing its bytes sees the
  // change at its check and gives up.
  s.generation.fetch_add(1);
  std::lock_guard lock(s.mutex);
  play_locked(s, nullptr, kSndPurge);
  s.playing_wav.reset();
}

reminders::PlaySoundResult play_sound_blocking_windows(reminders::SoundKind kind, unsigned volume) {
  if (volume == 0) {
    stop_playback_windows();
    return {false, "muted"};
  }
  PlaybackSlot& s = slot();
  const unsigned effective = std::min(volume, 100u);
  // The counter's new value is this playback's number: a counter at 4 becomes 5, and any stop or
  // later playback pushes it to 6 or more.
  const uint64_t generation = s.generation.fetch_add(1) + 1;

  std::string bytes = reminders::choose_sound_bytes(kind, sounds_dir());
  if (!reminders::has_wav_header(bytes)) throw CommandError("Format header WAV tidak valid");
  reminders::scale_wav_volume(bytes, effective);

  std::lock_guard lock(s.mutex);
  // Ends whatever plays, whichever playback started it.
  play_locked(s, nullptr, kSndPurge);
  if (s.generation.load() != generation) return {false, "cancelled"};
  // Kept in the slot rather than in a local, because the sound goes on playing after this returns.
  s.playing_wav = std::move(bytes);
  if (!play_locked(s, s.playing_wav->data(), kSndMemory | kSndNoDefault | kSndAsync)) {
    s.playing_wav.reset();
    throw CommandError("Win32 PlaySoundW gagal memulai pemutaran WAV");
  }
  return {true, "winmm"};
}

}  // namespace peloryx::windows
