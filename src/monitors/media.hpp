#pragma once
// Media monitor: follows the desktop's MPRIS players on the session bus,
// turns local cover art into data URLs and sends "media" events when what
// the user sees changes (and every fifth cycle while a track plays).
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/dbus.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

inline constexpr const char* kNoMusicTitle = "Tidak ada musik";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr size_t kMaxCoverBytes = 5 * 1024 * 1024;

struct MediaInfo {
  std::string title = kNoMusicTitle;
  std::string artist;
  std::string album;
  std::string cover_url;  // the raw art URL until the monitor converts it
  bool is_playing = false;
  uint64_t position = 0;  // whole seconds
  uint64_t duration = 0;  // whole seconds

  Json to_json() const;
  bool operator==(const MediaInfo&) const = default;
};

struct ActivePlayer {
  std::string bus_name;
  MediaInfo info;
};

// Time limits of the player calls; a hung player must not stall the others.
struct MediaTimeouts {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds call{1500};
};

// The names that begin with "org.mpris.MediaPlayer2.", in their order.
std::vector<std::string> filter_mpris_names(const std::vector<std::string>& names);

// Microseconds of "mpris:length" or "Position" to whole seconds; null or any
// non-integer value gives 0.
uint64_t microseconds_to_seconds(GVariant* value);
// The metadata dictionary (borrowed) applied over the defaults.
void apply_metadata(MediaInfo& info, GVariant* metadata);
// The track id of a metadata dictionary: an object path, or a string that
// is a valid object path.
std::optional<std::string> metadata_track_id(GVariant* metadata);

util::DbusResult<MediaInfo> read_player_state(GDBusConnection* conn, const std::string& bus_name,
                                              std::chrono::milliseconds timeout);
// Error, no player (empty optional) or the active player.
util::DbusResult<std::optional<ActivePlayer>> find_active_player(GDBusConnection* conn,
                                                                 std::chrono::milliseconds timeout);

// The image type the page is told for a cover file name.
std::string cover_mime_type(std::string_view path);
// A "file://" art URL to a data URL; anything that is not a small regular
// image file keeps the URL unchanged. Never blocks on special files.
std::string read_cover_art_data_url(const std::string& url, size_t max_bytes = kMaxCoverBytes);

// What the monitor remembers on one bus connection.
struct MediaMemory {
  std::string last_title;
  std::string last_artist;
  std::string last_album;
  std::string last_status;
  std::string last_art_url;
  std::string cover_cache;
  uint64_t last_position = 0;
  uint64_t cycle_counter = 0;
};

using CoverConverter = std::function<std::string(const std::string&)>;

// One poll cycle after a successful player search: the record to send, if
// any. `convert` runs only when the art URL changed to a non-empty one.
std::optional<MediaInfo> media_cycle(MediaMemory& memory, std::optional<MediaInfo> player,
                                     const CoverConverter& convert);

struct MediaMonitorOptions {
  std::chrono::milliseconds interval{800};
  std::chrono::milliseconds failure_delay{3000};
  MediaTimeouts timeouts{};
};

class MediaMonitor {
 public:
  explicit MediaMonitor(MediaMonitorOptions options = {}) : m_options(options) {}
  ~MediaMonitor() { stop(); }
  MediaMonitor(const MediaMonitor&) = delete;
  MediaMonitor& operator=(const MediaMonitor&) = delete;

  void start();
  void stop();
  // Player searches finished so far, each with its event sent or not: lets
  // a caller see that the players were looked at and nothing came of it.
  uint64_t completed_searches() const { return m_searches.load(); }

 private:
  void run(std::stop_token stop);

  MediaMonitorOptions m_options;
  std::atomic<uint64_t> m_searches{0};
  std::jthread m_thread;
};

// The media commands' work; each opens a connection of its own. They
// throw CommandError with the D-Bus client's text on failure.
void send_player_command(const char* method, const MediaTimeouts& timeouts = {});
void seek_active_player(double position_seconds, const MediaTimeouts& timeouts = {});

// Seek arithmetic, saturated to the signed 64-bit range.
int64_t seek_target_microseconds(double position_seconds, uint64_t duration_seconds);
int64_t seek_offset_microseconds(int64_t target_us, uint64_t position_seconds);

}  // namespace peloryx::monitors
