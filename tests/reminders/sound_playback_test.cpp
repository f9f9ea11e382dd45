/*
 * Exercises sound playback against fake players that are put first and alone on PATH, so every
 * player the code looks for is a shell script under test control. The fixture installs a built-in
 * sound lookup, writes player scripts that log their pid and arguments, and reads that log back to
 * learn which player ran, with which arguments and under which pid. Tests go through
 * play_sound_blocking, the stop_sound command and stop_playback. They check that a newer sound
 * ends the older one, that players are tried in a fixed order, and how temporary WAV files in
 * audio_cache are created, swept and deleted. The destructor stops playback, then checks that
 * every logged player process was reaped.
 */
#include "reminders/sound_playback.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "core/assets.hpp"
#include "core/errors.hpp"
#include "fixture.hpp"
#include "support/setup_tools.hpp"
#include "support/wait.hpp"
#include "util/numbers.hpp"

namespace peloryx::reminders {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

using test::make_wav;

// Reads the 16-bit little-endian samples that follow the 44-byte header; because the loop needs
// two bytes, a trailing odd byte is skipped.
std::vector<int16_t> samples_of(const std::string& wav) {
  std::vector<int16_t> out;
  for (size_t at = 44; at + 2 <= wav.size(); at += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(wav[at]) |
                                       (static_cast<uint8_t>(wav[at + 1]) << 8)));
  }
  return out;
}

// The scale is not linear: at 50, 10000 becomes 3923 (about 39%), and at 80 it becomes 7399.
// Results are rounded, so -1 stays -1 at 80 but becomes 0 at 50. Volumes of 100 and 200 both leave
// the samples unchanged.
TEST(WavVolume, ScalesSixteenBitPcmOnly) {
  const std::vector<int16_t> in = {10000, -32768, 32767, 0, -1};
  struct Case {
    unsigned volume;
    std::vector<int16_t> out;
  };
  const Case cases[] = {
      {50, {3923, -12855, 12854, 0, 0}},
      {80, {7399, -24245, 24244, 0, -1}},
      {10, {447, -1464, 1464, 0, 0}},
      {1, {20, -65, 65, 0, 0}},
      {100, in},
      {200, in},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since scale_wav_volume changes the string in place.
    std::string wav = make_wav(in);
    scale_wav_volume(wav, c.volume);
    EXPECT_EQ(samples_of(wav), c.out) << "volume " << c.volume;
  }
  // 8-bit and floating-point sounds play unscaled; a trailing odd byte stays.
  for (auto [format, bits] : {std::pair<uint16_t, uint16_t>{1, 8}, {3, 32}}) {
    // Format 1 with 8 bits and format 3 with 32 bits are the two non-16-bit PCM layouts checked
    // here.
    std::string wav = make_wav(in, format, bits);
    const std::string before = wav;
    scale_wav_volume(wav, 50);
    EXPECT_EQ(wav, before);
  }
  std::string odd = make_wav({10000}) + "\x7f";
  scale_wav_volume(odd, 50);
  EXPECT_EQ(odd.back(), '\x7f');
  // The first 46 bytes are the header plus the one sample, which is still scaled: 10000 becomes
  // 3923 as in the volume-50 case.
  EXPECT_EQ(samples_of(odd.substr(0, 46))[0], 3923);
}

// Fake players first (and alone) on PATH: each logs "<name> <pid> <args>"
// and then behaves as told: "run" keeps playing, "ok" copies the file and
// exits 0, "fail" exits 1.
class Playback : public ::testing::Test {
 protected:
  test::RemindersFixture fx;
  // A directory inside the private home, so the player scripts and their log disappear with the
  // fixture.
  std::string bin = fx.home.root() + "/bin";
  std::string log = fx.home.root() + "/players.log";
  // PATH holds only this directory while the fixture lives, so no real player can be found unless
  // a test links one in.
  ScopedEnv path{"PATH", bin};

  Playback() {
    fs::create_directories(bin);
    // Any key under "/sounds/" gets the same built-in sound of 2205 samples of 10000, so its size
    // is known: 44 + 2 * 2205 bytes.
    core::set_asset_lookup([](std::string_view key) -> std::optional<std::string> {
      if (key.rfind("/sounds/", 0) != 0) return std::nullopt;
      return make_wav(std::vector<int16_t>(2205, 10000));  // 0.1 s
    });
  }
  ~Playback() override {
    // Stops playback before the reap check below, so a player left running by a test is ended
    // first.
    stop_playback();
    // Several tests raise the start check to two seconds; this puts it back to 20 ms for the next
    // test.
    set_player_start_check(std::chrono::milliseconds(20));
    core::set_asset_lookup(nullptr);
    // A pid that is still alive, or a zombie that was never collected, fails here and names the
    // player.
    for (const auto& run : runs())
      EXPECT_TRUE(eventually([&] { return gone(run[1]); })) << "stray player " << run[0];
  }

  void player(const std::string& name, const std::string& behaviour) {
    // $$ is the script's own pid, which is the process the playback code started.
    std::string script = "#!/bin/sh\necho \"" + name + " $$ $*\" >> '" + log + "'\n";
    // exec keeps the same pid, so the pid in the log is the process that keeps playing and that
    // gone() later checks.
    if (behaviour == "run") script += "exec /bin/sleep 30\n";
    // The loop leaves the last argument in $last, which is the file path in every command line the
    // tests expect.
    if (behaviour == "ok") {
      // Copied under another name first, so the copy appears whole.
      script += "for last; do :; done\n/bin/cp \"$last\" '" + fx.home.root() +
                "/copying'\n/bin/mv '" + fx.home.root() + "/copying' '" + fx.home.root() +
                "/played.wav'\nexit 0\n";
    }
    if (behaviour == "fail") script += "exit 1\n";
    write_file(bin + "/" + name, script);
    // owner_all includes execute permission, which the player needs in order to be started.
    fs::permissions(bin + "/" + name, fs::perms::owner_all);
  }

  // Log lines as {name, pid, args}.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    if (!fs::exists(log)) return out;
    // Each line ends with the newline that echo writes, so every line is split and read the same
    // way.
    std::string text = read_file(log);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      std::string line = text.substr(start, end - start);
      // The name and the pid contain no spaces; everything after the second space is kept whole as
      // the argument string.
      const size_t a = line.find(' '), b = line.find(' ', a + 1);
      out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
      start = end + 1;
    }
    return out;
  }

  // The log once `n` players have written to it (a started player may not
  // have got to its first line yet).
  std::vector<std::vector<std::string>> wait_runs(size_t n) const {
    // The result of eventually is ignored; callers assert the size of what comes back.
    eventually([&] { return runs().size() >= n; });
    return runs();
  }

  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload means a missing audio_cache directory gives an empty list instead of
    // throwing.
    for (const auto& e : fs::directory_iterator(fx.home.data_dir() + "/audio_cache", ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  static bool gone(const std::string& pid) {
    // A pid that does not parse counts as not gone.
    const auto n = util::parse_int64(pid);
    // A zombie still answers kill(0): ESRCH means it was collected.
    return n && ::kill(static_cast<pid_t>(*n), 0) != 0 && errno == ESRCH;
  }
};

TEST_F(Playback, NewerSoundEndsTheOlderAndStopReapsThePlayer) {
  player("paplay", "run");
  // The fake keeps running, so this call returns while the player is still playing.
  const PlaySoundResult first = play_sound_blocking(SoundKind::Timer, 100);
  EXPECT_TRUE(first.played);
  EXPECT_EQ(first.backend, "paplay");
  const auto first_run = wait_runs(1);
  ASSERT_EQ(first_run.size(), 1u);
  const std::string first_pid = first_run[0][1];
  // The path is rebuilt from its own suffix after the last '_', so only the directory and the
  // "playback_" prefix are checked.
  EXPECT_EQ(first_run[0][2], fx.home.data_dir() + "/audio_cache/playback_" +
                                 first_run[0][2].substr(first_run[0][2].rfind('_') + 1));

  const PlaySoundResult second = play_sound_blocking(SoundKind::Azan, 80);
  EXPECT_EQ(second.backend, "paplay");
  // Checked without waiting: the older player must already be reaped when play_sound_blocking
  // returns.
  EXPECT_TRUE(gone(first_pid)) << "the older player is killed and collected at once";
  const auto second_run = wait_runs(2);
  ASSERT_EQ(second_run.size(), 2u);
  const std::string second_pid = second_run[1][1];
  // Only the second sound's file should remain; the older one is removed once its player is ended.
  EXPECT_TRUE(eventually([&] { return cache_files().size() == 1; })) << "the older file is deleted";

  // Goes through the command interface and answers null. It must kill the current player and let
  // its waiter remove the file.
  const auto result = fx.call("stop_sound");
  ASSERT_TRUE(result.ok);
  EXPECT_TRUE(result.value.is_null());
  EXPECT_TRUE(gone(second_pid));
  EXPECT_TRUE(eventually([&] { return cache_files().empty(); })) << "the waiter deletes the file";
}

TEST_F(Playback, FallsThroughFailingPlayersAndDeletesTheFileOfAShortSound) {
  // With the default 20 ms, a slow failing fake might still be running when the check runs, so its
  // exit 1 would not be seen.
  set_player_start_check(std::chrono::seconds(2));  // busy machines: let the fakes finish
  player("paplay", "fail");
  player("pw-play", "fail");
  player("canberra-gtk-play", "ok");
  const PlaySoundResult r = play_sound_blocking(SoundKind::Click, 100);
  EXPECT_TRUE(r.played);
  EXPECT_EQ(r.backend, "canberra-gtk-play");
  const auto log_lines = wait_runs(3);
  ASSERT_EQ(log_lines.size(), 3u);
  // canberra-gtk-play gets "-f" before the path, unlike the plain-path players before it.
  EXPECT_EQ(log_lines[2][2].rfind("-f ", 0), 0u);
  // The short sound ends by itself, and its file is removed without any stop call.
  EXPECT_TRUE(eventually([&] { return cache_files().empty(); }));
  EXPECT_TRUE(eventually([&] { return fs::exists(fx.home.root() + "/played.wav"); }));
}

TEST_F(Playback, CommandLinesOfEveryPlayer) {
  // All five fail, so the sixth player in the order is reached; the log shows the order in which
  // players are tried.
  for (const char* name : {"paplay", "pw-play", "canberra-gtk-play", "aplay", "ffplay"})
    player(name, "fail");
  player("gst-play-1.0", "run");
  set_player_start_check(std::chrono::seconds(2));
  EXPECT_EQ(play_sound_blocking(SoundKind::Water, 100).backend, "gst-play-1.0");
  const auto log_lines = wait_runs(6);
  ASSERT_EQ(log_lines.size(), 6u);
  // paplay, tried first, gets the bare path, so its argument string is the file every other line
  // is built from.
  const std::string file = log_lines[0][2];
  const std::vector<std::string> expected = {file,
                                             file,
                                             "-f " + file,
                                             "-q " + file,
                                             "-nodisp -autoexit -loglevel quiet " + file,
                                             "--quiet --no-interactive " + file};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(log_lines[i][2], expected[i]);
}

TEST_F(Playback, WithoutPlayersFailsAndLeavesNoFile) {
  try {
    // No player exists on PATH, so the call must throw instead of returning played = false.
    play_sound_blocking(SoundKind::Timer, 100);
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Tidak ada pemutar audio Linux aktif yang tersedia");
  }
  // A failed start must not leave its temporary WAV behind.
  EXPECT_TRUE(cache_files().empty());
}

TEST_F(Playback, OverridesInTheSoundsFolderComeFirstWhenTheyAreWav) {
  player("paplay", "ok");
  const std::string sounds = fx.home.data_dir() + "/sounds";
  // At volume 100 the samples are not scaled, so the played copy should match the override byte
  // for byte.
  const std::string own = make_wav({1234, 4321});
  write_file(sounds + "/timer.wav", own);
  ASSERT_TRUE(play_sound_blocking(SoundKind::Timer, 100).played);
  ASSERT_TRUE(eventually([&] { return fs::exists(fx.home.root() + "/played.wav"); }));
  EXPECT_EQ(read_file(fx.home.root() + "/played.wav"), own);
  fs::remove(fx.home.root() + "/played.wav");

  // The file starts with an ID3 tag instead of RIFF, so it is not taken as a WAV and the built-in
  // sound plays instead.
  write_file(sounds + "/timer.wav", "ID3\x04 not a wav at all, an mp3 in disguise");
  ASSERT_TRUE(play_sound_blocking(SoundKind::Timer, 100).played);
  ASSERT_TRUE(eventually([&] { return fs::exists(fx.home.root() + "/played.wav"); }));
  // The built-in sound's size proves that the fallback was used.
  EXPECT_EQ(read_file(fx.home.root() + "/played.wav").size(), 44u + 2 * 2205)
      << "the built-in sound";

  // RIFF and WAVE markers with no valid format header: read_wav_file accepts the file, but
  // playback rejects its header.
  std::string short_wav = "RIFF0000WAVE" + std::string(8, '\0');
  write_file(sounds + "/timer.wav", short_wav);
  EXPECT_TRUE(read_wav_file(sounds + "/timer.wav").has_value());
  // The inner catch checks the message, then rethrows so that EXPECT_THROW still sees the
  // CommandError.
  EXPECT_THROW(
      {
        try {
          play_sound_blocking(SoundKind::Timer, 100);
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "Format header WAV tidak valid");
          throw;
        }
      },
      CommandError);
  // After these plays the sounds folder is readable and writable only by its owner (mode 0700).
  EXPECT_EQ(fs::status(sounds).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Playback, SweepsOldTemporaryWavFilesOnly) {
  player("paplay", "run");
  const std::string cache = fx.home.data_dir() + "/audio_cache";
  // Only playback_old.wav has both the "playback_" prefix and the lowercase .wav extension and is
  // also aged, so it alone should be swept.
  for (const char* name : {"playback_old.wav", "notes.txt", "playback_fresh.wav", "old.WAV"}) {
    write_file(cache + "/" + name, "x");
  }
  // Sixty seconds back is old enough to be swept; the untouched file keeps the current time and
  // must survive.
  const auto old_time = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 60;
  for (const char* name : {"playback_old.wav", "notes.txt", "old.WAV"}) {
    const struct utimbuf times { old_time, old_time };
    ASSERT_EQ(::utime((cache + "/" + name).c_str(), &times), 0);
  }
  // The sweep happens during this call, since the files are checked right after it without
  // waiting.
  ASSERT_TRUE(play_sound_blocking(SoundKind::Click, 100).played);
  EXPECT_FALSE(fs::exists(cache + "/playback_old.wav"));
  EXPECT_TRUE(fs::exists(cache + "/notes.txt"));
  EXPECT_TRUE(fs::exists(cache + "/old.WAV"));
  EXPECT_TRUE(fs::exists(cache + "/playback_fresh.wav"));
}

TEST_F(Playback, VolumeZeroStopsAndAnswersMuted) {
  player("paplay", "run");
  ASSERT_TRUE(play_sound_blocking(SoundKind::Timer, 100).played);
  const auto started = wait_runs(1);
  ASSERT_EQ(started.size(), 1u);
  const std::string pid = started[0][1];
  // Volume 0 stops the running player and starts nothing; the answer has played = false and
  // backend "muted".
  const PlaySoundResult r = play_sound_blocking(SoundKind::Timer, 0);
  EXPECT_FALSE(r.played);
  EXPECT_EQ(r.backend, "muted");
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(runs().size(), 1u) << "nothing new was started";
}

TEST_F(Playback, ManyOverlappingPlaybacksLeaveOnePlayerAndNoStrayProcess) {
  player("paplay", "run");
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the vector needs no lock; join happens before it is
  // read.
  std::vector<PlaySoundResult> results(6);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = play_sound_blocking(SoundKind::Click, 60); });
  }
  for (auto& t : threads) t.join();
  size_t live = 0;
  // Counts the logged players that are still alive, or dead but not yet reaped.
  for (const auto& run : runs()) live += gone(run[1]) ? 0 : 1;
  EXPECT_LE(live, 1u) << "at most the newest player keeps playing";
  for (const auto& r : results) {
    // A call overtaken by a newer one answers "cancelled" with played = false; only a "paplay"
    // answer reports played.
    EXPECT_TRUE(r.backend == "paplay" || r.backend == "cancelled") << r.backend;
    EXPECT_EQ(r.played, r.backend == "paplay");
  }
  // Stops the one player that may still be running, so the next checks see every process gone.
  stop_playback();
  for (const auto& run : runs()) EXPECT_TRUE(gone(run[1]));
  EXPECT_TRUE(eventually([&] { return cache_files().empty(); }));
}

// A real player: aplay into ALSA's null device, set up in the private home.
TEST_F(Playback, PlaysThroughARealPlayer) {
  // Needs aplay to have been installed by the setup tools; the test fails instead of falling back
  // to a fake.
  ASSERT_TRUE(testing::installed_by_setup({"/usr/bin/aplay"}));
  // The private home's ALSA config points the default device at the null plugin, so aplay runs
  // without sound hardware.
  write_file(fx.home.home() + "/.asoundrc", "pcm.!default { type null }\n");
  // paplay, pw-play and canberra-gtk-play are absent from bin, so aplay is the first player found.
  fs::create_symlink("/usr/bin/aplay", bin + "/aplay");
  const PlaySoundResult r = play_sound_blocking(SoundKind::Azan, 70);
  EXPECT_TRUE(r.played);
  EXPECT_EQ(r.backend, "aplay");
  // aplay would otherwise play the whole sound; stopping it lets the cache check finish quickly.
  stop_playback();
  EXPECT_TRUE(eventually([&] { return cache_files().empty(); }));
}

}  // namespace
}  // namespace peloryx::reminders
