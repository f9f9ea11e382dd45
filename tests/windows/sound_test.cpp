// Sound playback from memory: the real PlaySoundW under wine (sound goes to
// ALSA's null device), and a stand-in for what wine does differently
// (asynchronous PlaySoundW never reports a failure there).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/assets.hpp"
#include "core/errors.hpp"
#include "support/win_env.hpp"
#include "windows/sound_windows.hpp"

namespace peloryx::windows {
namespace {

using reminders::SoundKind;

// A 16-bit mono PCM WAV whose samples all hold `value`.
std::string make_wav(int16_t value, size_t samples) {
  // Little-endian encoders: u32 gives four bytes and u16 gives two.
  auto u32 = [](uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
  };
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  std::string data;
  for (size_t i = 0; i < samples; ++i) data += u16(static_cast<uint16_t>(value));
  // A 44-byte header: the RIFF size is 36 plus the data size, then a 16-byte fmt chunk with PCM
  // (1), mono, 8000 Hz, a byte rate of 16000 (8000 × 2), a block align of 2 and 16 bits. For
  // example, 4000 samples give 8000 data bytes and a RIFF size of 8036.
  return "RIFF" + u32(static_cast<uint32_t>(36 + data.size())) + "WAVE" + "fmt " + u32(16) +
         u16(1) + u16(1) + u32(8000) + u32(16000) + u16(2) + u16(16) + "data" +
         u32(static_cast<uint32_t>(data.size())) + data;
}

// Reads the little-endian sample at byte 44, right after the header that make_wav writes. It is
// meaningful only for that layout.
int16_t first_sample(const void* wav) {
  const auto* b = static_cast<const unsigned char*>(wav);
  return static_cast<int16_t>(b[44] | (b[45] << 8));
}

// One observed call: whether a memory sound was passed (a null pointer means no sound), its flags,
// and that sound's first sample.
struct Call {
  bool memory;
  unsigned flags;
  int16_t sample;
};

// Records every PlaySoundW call and passes it to `next`.
class SoundCalls {
 public:
  // Installs a hook in front of PlaySoundW that records each call and then forwards it to `next`,
  // which defaults to the real call.
  explicit SoundCalls(std::function<bool(const void*, unsigned)> next = real_play_sound) {
    set_play_sound_call([this, next](const void* sound, unsigned flags) {
      {
        // The lock is released before forwarding. A `next` that starts another playback, which
        // goes through this hook again, would otherwise block on the mutex.
        std::lock_guard lock(m_mutex);
        m_calls.push_back({sound != nullptr, flags, sound ? first_sample(sound) : int16_t(0)});
      }
      return next(sound, flags);
    });
  }
  // Removes the hook, so later tests reach PlaySoundW directly.
  ~SoundCalls() { set_play_sound_call(nullptr); }
  std::vector<Call> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::vector<Call> m_calls;
};

class WindowsSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands in for the embedded sounds. The click has 4000 samples at 8000 Hz (0.5 s) and the
    // azan has 30400 (3.8 s). Any other key is missing.
    core::set_asset_lookup([](std::string_view key) -> std::optional<std::string> {
      if (key == "/sounds/click.wav") return make_wav(10000, 4000);
      if (key == "/sounds/azan.wav") return make_wav(20000, 30400);  // 3.8 s
      return std::nullopt;
    });
  }
  void TearDown() override {
    // Stops playback before the asset lookup is cleared, so no buffer is left held into the next
    // test.
    stop_playback_windows();
    core::set_asset_lookup(nullptr);
  }
  test::TempDir home;
  // Declared after `home`, so it is built from an existing folder. The data-folder override is
  // looked up under this LOCALAPPDATA.
  test::ScopedEnv local{"LOCALAPPDATA", home.path().c_str()};
};

// The flags of every real playback: a sound from memory, no default sound if it fails, and an
// asynchronous start.
constexpr unsigned kPlayFlags = kSndMemory | kSndNoDefault | kSndAsync;

TEST_F(WindowsSound, PlaysFromMemoryAndANewerSoundPurgesTheOlder) {
  SoundCalls calls;  // in front of the real PlaySoundW
  const auto first = play_sound_blocking_windows(SoundKind::Azan, 100);
  EXPECT_TRUE(first.played);
  EXPECT_EQ(first.backend, "winmm");
  EXPECT_TRUE(playback_buffer_held());
  const auto second = play_sound_blocking_windows(SoundKind::Click, 100);
  EXPECT_EQ(second.backend, "winmm");
  stop_playback_windows();
  EXPECT_FALSE(playback_buffer_held());

  const auto seen = calls.calls();
  // Five calls: each playback purges first and then plays, and stop_playback_windows adds a final
  // purge with no sound.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].flags, kSndPurge);
  EXPECT_TRUE(seen[1].memory && seen[1].flags == kPlayFlags && seen[1].sample == 20000);
  EXPECT_EQ(seen[2].flags, kSndPurge);  // the azan ends before the click starts
  EXPECT_TRUE(seen[3].memory && seen[3].flags == kPlayFlags && seen[3].sample == 10000);
  EXPECT_FALSE(seen[4].memory);
  EXPECT_EQ(seen[4].flags, kSndPurge);
}

// The first sample scales as 10000 × 0.5^1.35 ≈ 10000 × 0.3923 = 3923. Volume 0 plays nothing. Its
// call list shows only a purge after the earlier play, and no buffer stays held.
TEST_F(WindowsSound, VolumeScalesTheSamplesAndZeroMutes) {
  SoundCalls calls;
  EXPECT_EQ(play_sound_blocking_windows(SoundKind::Click, 50).backend, "winmm");
  const auto muted = play_sound_blocking_windows(SoundKind::Click, 0);
  EXPECT_FALSE(muted.played);
  EXPECT_EQ(muted.backend, "muted");
  EXPECT_FALSE(playback_buffer_held());
  const auto seen = calls.calls();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].sample, 3923);  // 10000 * 0.5^1.35, rounded
  EXPECT_EQ(seen[2].flags, kSndPurge);
}

// A click.wav in LOCALAPPDATA\peloryx\sounds is used in place of the embedded click, as the sample
// -1234 shows.
TEST_F(WindowsSound, AnOverrideInTheDataFolderWinsAndABrokenOneIsRefused) {
  const std::filesystem::path sounds = std::filesystem::path(home.wpath()) / L"peloryx" / L"sounds";
  std::filesystem::create_directories(sounds);
  std::ofstream(sounds / L"click.wav", std::ios::binary) << make_wav(-1234, 100);
  SoundCalls calls;
  EXPECT_EQ(play_sound_blocking_windows(SoundKind::Click, 100).backend, "winmm");
  EXPECT_EQ(calls.calls().at(1).sample, -1234);

  // 20 bytes that start like a WAV file: read as the override, too short to play.
  std::ofstream(sounds / L"click.wav", std::ios::binary | std::ios::trunc)
      << make_wav(0, 0).substr(0, 20);
  try {
    play_sound_blocking_windows(SoundKind::Click, 100);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Format header WAV tidak valid");
  }
}

TEST_F(WindowsSound, APlaySoundThatRefusesFailsAndKeepsNoBuffer) {
  // Wine's asynchronous PlaySoundW accepts anything, so Windows' refusal is
  // stood in for.
  SoundCalls calls([](const void* sound, unsigned) { return sound == nullptr; });
  try {
    play_sound_blocking_windows(SoundKind::Click, 100);
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Win32 PlaySoundW gagal memulai pemutaran WAV");
  }
  EXPECT_FALSE(playback_buffer_held());
}

// On the first playback's purge, the hook starts a second playback on another thread and spins
// until the generation advances. The first playback then finds its generation taken and answers
// "cancelled".
TEST_F(WindowsSound, APlaybackOvertakenWhileStartingAnswersCancelled) {
  std::atomic<bool> overtaken{false};
  std::thread newer;
  std::optional<reminders::PlaySoundResult> newer_result;
  SoundCalls calls([&](const void* sound, unsigned flags) {
    // The exchange lets only the first purge start the newer playback. The newer thread's own
    // purge passes straight through.
    if (!sound && !overtaken.exchange(true)) {
      // The first playback has purged; a second one takes the next
      // generation before the first compares its own.
      const uint64_t before = playback_generation();
      newer =
          std::thread([&] { newer_result = play_sound_blocking_windows(SoundKind::Click, 100); });
      while (playback_generation() == before) std::this_thread::yield();
    }
    return real_play_sound(sound, flags);
  });
  const auto first = play_sound_blocking_windows(SoundKind::Azan, 100);
  // The thread is joined before newer_result is read.
  newer.join();
  EXPECT_FALSE(first.played);
  EXPECT_EQ(first.backend, "cancelled");
  ASSERT_TRUE(newer_result);
  EXPECT_EQ(newer_result->backend, "winmm");
  const auto seen = calls.calls();
  // Three calls: the purge of each playback and the click's play. The azan never reaches
  // PlaySoundW.
  ASSERT_EQ(seen.size(), 3u);  // purge (first), purge (second), the click
  EXPECT_EQ(seen[2].sample, 10000);
}

TEST_F(WindowsSound, TheRealCallTakesAMemorySoundAndAPurge) {
  // An 8-sample WAV is enough for the real call to accept both a memory sound and a purge.
  const std::string wav = make_wav(100, 8);
  EXPECT_TRUE(real_play_sound(wav.data(), kSndMemory | kSndNoDefault | kSndAsync));
  EXPECT_TRUE(real_play_sound(nullptr, kSndPurge));
}

}  // namespace
}  // namespace peloryx::windows
