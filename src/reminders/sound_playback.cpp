#include "reminders/sound_playback.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/assets.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "reminders/wav_data.hpp"
#include "util/owned.hpp"
#include "util/text.hpp"

namespace peloryx::reminders {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_start_check_ms{20};
constexpr auto kWaiterTick = std::chrono::milliseconds(120);
constexpr auto kSweepAge = std::chrono::seconds(30);
// A player gets the sound's length plus this before it is ended; a sound
// whose length cannot be read gets the upper limit.
constexpr auto kPlayerSlack = std::chrono::seconds(10);
constexpr auto kPlayerLimit = std::chrono::minutes(10);

struct PlayerCommand {
  const char* program;
  std::vector<const char*> args;  // before the file path
};

const std::vector<PlayerCommand>& players() {
  static const std::vector<PlayerCommand> list = {
      {"paplay", {}},
      {"pw-play", {}},
      {"canberra-gtk-play", {"-f"}},
      {"aplay", {"-q"}},
      {"ffplay", {"-nodisp", "-autoexit", "-loglevel", "quiet"}},
      {"gst-play-1.0", {"--quiet", "--no-interactive"}},
  };
  return list;
}

using Process = util::ObjectPtr<GSubprocess>;

// GLib's child watch collects the exit; the identifier is gone from then on.
bool has_ended(GSubprocess* p) {
  return g_subprocess_get_identifier(p) == nullptr;
}

// Ends a player and waits until its exit has been collected.
void kill_and_reap(GSubprocess* p) {
  if (!has_ended(p)) g_subprocess_force_exit(p);
  g_subprocess_wait(p, nullptr, nullptr);
}

struct CurrentPlayer {
  uint64_t generation;
  Process process;
};

// Process-wide and never destroyed: waiter threads may outlive everything
// else at exit.
struct PlaybackSlot {
  std::atomic<uint64_t> generation{0};
  std::mutex mutex;
  std::optional<CurrentPlayer> current;
};

PlaybackSlot& slot() {
  static auto* s = new PlaybackSlot;
  return *s;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

std::chrono::milliseconds player_time_limit(const std::string& bytes) {
  const WavLayout layout = inspect_wav(bytes);
  if (layout.byte_rate == 0 || !layout.data) return kPlayerLimit;
  const uint64_t ms = (layout.data->second - layout.data->first) * 1000ull / layout.byte_rate;
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms) + kPlayerSlack,
                                             kPlayerLimit);
}

void sweep_old_files(const std::string& dir) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".wav") continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const auto mtime = std::chrono::system_clock::time_point(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
    if (mtime + kSweepAge < std::chrono::system_clock::now()) remove_quietly(it->path().string());
  }
}

void write_temp_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  auto fail = [](int err) {
    throw CommandError("Gagal menulis file sementara audio: " +
                       std::generic_category().message(err));
  };
  if (fd < 0) fail(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      fail(err);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) fail(errno);
}

// Takes the current player out of the slot, ends it and collects it. The
// caller holds the slot lock, so only one party ever ends a given player.
void end_current_locked(PlaybackSlot& s) {
  if (!s.current) return;
  Process process = std::move(s.current->process);
  s.current.reset();
  kill_and_reap(process.get());
}

Process start_player(const PlayerCommand& player, const std::string& path_text) {
  std::vector<const char*> argv;
  argv.push_back(player.program);
  argv.insert(argv.end(), player.args.begin(), player.args.end());
  argv.push_back(path_text.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        &error);
  if (error) g_error_free(error);
  return Process(p);
}

// Watches a stored player: clears its slot entry once it has ended (or
// ends it past its time limit), then deletes its file. Never touches a
// player of another generation.
void wait_for_player_exit(const std::string& path, uint64_t generation,
                          Clock::time_point deadline) {
  PlaybackSlot& s = slot();
  for (;;) {
    std::this_thread::sleep_for(kWaiterTick);
    std::lock_guard lock(s.mutex);
    if (!s.current || s.current->generation != generation) break;
    if (has_ended(s.current->process.get())) {
      s.current.reset();
      break;
    }
    if (Clock::now() >= deadline) {
      end_current_locked(s);
      break;
    }
  }
  remove_quietly(path);
}

}  // namespace

void set_player_start_check(std::chrono::milliseconds delay) {
  g_start_check_ms = delay.count();
}

void stop_playback() {
  PlaybackSlot& s = slot();
  s.generation.fetch_add(1);
  std::lock_guard lock(s.mutex);
  end_current_locked(s);
}

PlaySoundResult play_sound_blocking(SoundKind kind, unsigned volume) {
  if (volume == 0) {
    stop_playback();
    return {false, "muted"};
  }
  PlaybackSlot& s = slot();
  const unsigned effective = std::min(volume, 100u);
  const uint64_t generation = s.generation.fetch_add(1) + 1;

  const std::string overrides = core::get_data_dir() + "/sounds";
  core::ensure_private_dir(overrides);
  std::string bytes = choose_sound_bytes(kind, overrides);
  if (!has_wav_header(bytes)) throw CommandError("Format header WAV tidak valid");
  scale_wav_volume(bytes, volume < 100 ? effective : 100);
  const auto deadline = Clock::now() + player_time_limit(bytes);

  const std::string cache = core::get_data_dir() + "/audio_cache";
  core::ensure_private_dir(cache);
  sweep_old_files(cache);
  const std::string path = cache + "/playback_" + std::to_string(generation) + ".wav";
  write_temp_file(path, bytes);

  {
    std::lock_guard lock(s.mutex);
    end_current_locked(s);
  }
  if (s.generation.load() != generation) {
    remove_quietly(path);
    return {false, "cancelled"};
  }

  const std::string path_text = util::lossy_utf8(path);
  for (const PlayerCommand& player : players()) {
    Process process = start_player(player, path_text);
    if (!process) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_start_check_ms.load()));
    if (has_ended(process.get())) {
      g_subprocess_wait(process.get(), nullptr, nullptr);
      if (g_subprocess_get_successful(process.get())) {
        remove_quietly(path);
        return {true, player.program};
      }
      continue;  // the file stays for the next player
    }
    {
      std::lock_guard lock(s.mutex);
      if (s.generation.load() != generation) {
        kill_and_reap(process.get());
        remove_quietly(path);
        return {false, "cancelled"};
      }
      // The slot is normally empty here; whatever still sits in it is ended
      // and collected rather than left to play on unseen.
      end_current_locked(s);
      s.current = CurrentPlayer{generation, std::move(process)};
    }
    try {
      std::thread(wait_for_player_exit, path, generation, deadline).detach();
    } catch (const std::system_error&) {
      // No waiter: the next playback ends the player and the sweep takes the file.
    }
    return {true, player.program};
  }
  remove_quietly(path);
  throw CommandError("Tidak ada pemutar audio Linux aktif yang tersedia");
}

}  // namespace peloryx::reminders
