/*
 * Reads MPRIS players over the session bus and decides what to send as media events.
 * find_active_player lists the bus names, keeps the MPRIS ones and reads each through
 * read_player_state, which fetches PlaybackStatus, Metadata and Position and fills a MediaInfo
 * with apply_metadata. media_cycle compares that record with the MediaMemory kept for one
 * connection, turns a changed local art URL into a data URL with read_cover_art_data_url, and
 * returns a record only when something visible changed. MediaMonitor::run drives this loop on its
 * own thread, reconnecting after failures and ending through its stop token.
 */
#include "monitors/media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>

#include "contract/records.hpp"
#include "core/paths.hpp"
#include "monitors/events.hpp"
#include "util/report.hpp"
#include "util/stoppable_sleep.hpp"
#include "util/text.hpp"
#include "util/unique_handle.hpp"

namespace peloryx::monitors {
namespace {

// A bus name counts as a player only if it begins with these bytes, trailing dot included.
constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";

// The image formats a cover can have; anything else is not shown inline.
bool has_image_signature(std::string_view bytes) {
  // substr clamps to the bytes present, so a buffer shorter than the signature fails the
  // comparison instead of throwing.
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  if (starts(std::string_view("\x89PNG\r\n\x1a\n", 8))) return true;
  if (starts("\xFF\xD8\xFF")) return true;
  if (starts("GIF87a") || starts("GIF89a")) return true;
  // WebP is a RIFF container: bytes 0 to 3 are RIFF, 4 to 7 a size and 8 to 11 the WEBP form type,
  // hence the 12-byte minimum.
  return bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP";
}

// Returns the whole file only when it is a regular file of at most max_bytes; any open, stat,
// type, size or read failure gives nullopt.
std::optional<std::string> read_small_regular_file(const std::string& path, size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO named by a player must not wait for a writer.
  const util::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!owned) return std::nullopt;
  const int fd = owned.get();
  struct stat st {};
  // fstat on the open descriptor checks the very file that will be read; directories, FIFOs and
  // devices are refused here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return std::nullopt;
  // The size can change under us: never read more than the limit plus one.
  std::string data(max_bytes + 1, '\0');
  size_t total = 0;
  // Reads until end of file or a full buffer; short reads are normal, so each pass continues at
  // total.
  while (total < data.size()) {
    const ssize_t n = ::read(fd, data.data() + total, data.size() - total);
    if (n < 0) {
      // A read interrupted by a signal is retried; any other error abandons the file.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  // Filling the extra byte means the file grew past the limit after fstat, so it is refused rather
  // than cut short. Example: a 5 MiB limit and a file grown to 6 MiB stop at 5 MiB plus one byte
  // and give nullopt.
  if (total > max_bytes) return std::nullopt;
  data.resize(total);
  return data;
}

}  // namespace

// Field names come from core::record::media_info; position and duration go out as whole seconds.
Json MediaInfo::to_json() const {
  namespace keys = core::record::media_info;
  Json j = Json::object();
  j[keys::kTitle] = title;
  j[keys::kArtist] = artist;
  j[keys::kAlbum] = album;
  j[keys::kCoverUrl] = cover_url;
  j[keys::kIsPlaying] = is_playing;
  j[keys::kPosition] = position;
  j[keys::kDuration] = duration;
  return j;
}

// Keeps matching names in their input order; an empty list gives an empty list.
std::vector<std::string> filter_mpris_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    if (name.size() >= kMprisPrefix.size() &&
        name.compare(0, kMprisPrefix.size(), kMprisPrefix) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

uint64_t microseconds_to_seconds(GVariant* value) {
  if (!value) return 0;
  int64_t signed_value = 0;
  uint64_t unsigned_value = 0;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
    signed_value = g_variant_get_int32(value);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64))
    signed_value = g_variant_get_int64(value);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
    unsigned_value = g_variant_get_uint32(value);
  else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
    unsigned_value = g_variant_get_uint64(value);
  else
    return 0;
  // Only a positive signed value is used, so int64 -5,000,000 gives 0 instead of wrapping to a
  // huge unsigned number.
  if (signed_value > 0) unsigned_value = static_cast<uint64_t>(signed_value);
  // Integer division truncates: 3,999,999 microseconds gives 3 seconds.
  return unsigned_value / 1'000'000;
}

void apply_metadata(MediaInfo& info, GVariant* metadata) {
  // a{s*} accepts any string-keyed dictionary whatever its value type; anything else leaves info
  // as it was, for a fresh record title kNoMusicTitle.
  if (!metadata || !g_variant_is_of_type(metadata, G_VARIANT_TYPE("a{s*}"))) return;
  for (gsize i = 0, n = g_variant_n_children(metadata); i < n; ++i) {
    util::VariantPtr entry(g_variant_get_child_value(metadata, i));
    util::VariantPtr key_value(g_variant_get_child_value(entry.get(), 0));
    util::VariantPtr raw(g_variant_get_child_value(entry.get(), 1));
    const std::string_view key = g_variant_get_string(key_value.get(), nullptr);
    // Values normally arrive wrapped in a variant (a{sv}); unwrapping lets the type checks below
    // see the inner value.
    const util::VariantPtr value = util::unwrap_variant(raw.get());
    const bool is_string = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING);
    // Unlisted keys are ignored; a title or album of a non-string type leaves the earlier value in
    // place.
    if (key == "xesam:title") {
      if (is_string) info.title = g_variant_get_string(value.get(), nullptr);
    } else if (key == "xesam:album") {
      if (is_string) info.album = g_variant_get_string(value.get(), nullptr);
    } else if (key == "xesam:artist") {
      // Cleared first so that a value that is neither a string nor an array gives an empty artist
      // rather than a stale one.
      info.artist.clear();
      if (is_string) {
        info.artist = g_variant_get_string(value.get(), nullptr);
      } else if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_ARRAY)) {
        bool first = true;
        // Non-string items are skipped and first flips only on a kept item, so ["A", 7, "B"] gives
        // "A, B" with no stray separator.
        for (gsize k = 0, m = g_variant_n_children(value.get()); k < m; ++k) {
          util::VariantPtr item(g_variant_get_child_value(value.get(), k));
          if (!g_variant_is_of_type(item.get(), G_VARIANT_TYPE_STRING)) continue;
          if (!first) info.artist += ", ";
          info.artist += g_variant_get_string(item.get(), nullptr);
          first = false;
        }
      }
    } else if (key == "mpris:artUrl") {
      // An art URL of the wrong type becomes empty, which media_cycle treats as no cover.
      info.cover_url = is_string ? g_variant_get_string(value.get(), nullptr) : "";
    } else if (key == "mpris:length") {
      info.duration = microseconds_to_seconds(value.get());
    }
  }
}

// Stops at the first mpris:trackid key; a value that is neither an object path nor a string that
// is valid as one gives nullopt.
std::optional<std::string> metadata_track_id(GVariant* metadata) {
  if (!metadata || !g_variant_is_of_type(metadata, G_VARIANT_TYPE("a{s*}"))) return std::nullopt;
  for (gsize i = 0, n = g_variant_n_children(metadata); i < n; ++i) {
    util::VariantPtr entry(g_variant_get_child_value(metadata, i));
    util::VariantPtr key_value(g_variant_get_child_value(entry.get(), 0));
    if (std::string_view(g_variant_get_string(key_value.get(), nullptr)) != "mpris:trackid")
      continue;
    util::VariantPtr raw(g_variant_get_child_value(entry.get(), 1));
    const util::VariantPtr value = util::unwrap_variant(raw.get());
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
      return std::string(g_variant_get_string(value.get(), nullptr));
    }
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) {
      const char* text = g_variant_get_string(value.get(), nullptr);
      // A plain string is accepted only when it is a valid object path, because SetPosition takes
      // it as an "o" argument.
      if (g_variant_is_object_path(text)) return std::string(text);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Reads three properties in turn, each with its own timeout; a failed PlaybackStatus or Metadata
// read fails the whole result and carries the closed flag on.
util::DbusResult<MediaInfo> read_player_state(GDBusConnection* conn, const std::string& bus_name,
                                              std::chrono::milliseconds timeout) {
  auto status = util::get_property(conn, bus_name.c_str(), kMprisPath, kMprisPlayerInterface,
                                   "PlaybackStatus", timeout);
  if (!status) return util::DbusResult<MediaInfo>::fail(status.error, status.closed);
  MediaInfo info;
  const auto status_text =
      g_variant_is_of_type(status.value->get(), G_VARIANT_TYPE_STRING)
          ? std::optional<std::string>(g_variant_get_string(status.value->get(), nullptr))
          : std::nullopt;
  // Compared in lower case, so "Playing" and "playing" both count; a missing or non-string status
  // means not playing.
  info.is_playing = status_text && util::ascii_lower(*status_text) == "playing";

  auto metadata = util::get_property(conn, bus_name.c_str(), kMprisPath, kMprisPlayerInterface,
                                     "Metadata", timeout);
  if (!metadata) return util::DbusResult<MediaInfo>::fail(metadata.error, metadata.closed);
  apply_metadata(info, metadata.value->get());

  auto position = util::get_property(conn, bus_name.c_str(), kMprisPath, kMprisPlayerInterface,
                                     "Position", timeout);
  // Position is optional: a player that refuses it still gives a record, with position 0.
  if (position) info.position = microseconds_to_seconds(position.value->get());
  return util::DbusResult<MediaInfo>::ok(std::move(info));
}

util::DbusResult<std::optional<ActivePlayer>> find_active_player(
    GDBusConnection* conn, std::chrono::milliseconds timeout) {
  using Result = util::DbusResult<std::optional<ActivePlayer>>;
  auto names = util::list_names(conn, timeout);
  if (!names) return Result::fail(names.error, names.closed);
  std::optional<ActivePlayer> candidate;
  // Players are read in bus-name order. The first one playing wins at once; otherwise the first
  // readable one whose title is not kNoMusicTitle is kept. Unreadable players are skipped.
  for (const auto& name : filter_mpris_names(*names.value)) {
    auto state = read_player_state(conn, name, timeout);
    if (!state) continue;
    if (state.value->is_playing) return Result::ok(ActivePlayer{name, std::move(*state.value)});
    if (!candidate && state.value->title != kNoMusicTitle)
      candidate = ActivePlayer{name, std::move(*state.value)};
  }
  // Players that could not be read because the bus went away are not gone:
  // report the failure rather than "no player".
  if (g_dbus_connection_is_closed(conn)) return Result::fail("The connection is closed", true);
  // An empty optional means no player qualified; media_cycle treats that as stopped.
  return Result::ok(std::move(candidate));
}

std::string cover_mime_type(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return "image/jpeg";
  const size_t dot = name.rfind('.');
  // A dot at index 0 is a hidden name such as ".png" with no extension; such names and names
  // without a dot fall back to image/jpeg.
  if (dot == std::string_view::npos || dot == 0) return "image/jpeg";
  const std::string_view extension = name.substr(dot + 1);
  // Example: "cover.PNG" lowers to "png" and gives image/png; a non-UTF-8 extension defaults to
  // JPEG.
  if (!util::is_valid_utf8(extension)) return "image/jpeg";
  const std::string lower = util::ascii_lower(extension);
  if (lower == "png") return "image/png";
  if (lower == "gif") return "image/gif";
  if (lower == "webp") return "image/webp";
  return "image/jpeg";
}

// Gives "" for an empty URL and a data URL for a readable local image. Every other case returns
// the URL unchanged, including other schemes and undecodable paths.
std::string read_cover_art_data_url(const std::string& url, size_t max_bytes) {
  if (url.empty()) return "";
  if (url.size() < 7 || url.compare(0, 7, "file://") != 0) return url;
  const auto path = core::decode_file_uri(url);
  if (!path) return url;
  const auto bytes = read_small_regular_file(*path, max_bytes);
  // The bytes must start with a PNG, JPEG, GIF or WebP signature; the MIME label below still comes
  // from the file name.
  if (!bytes || !has_image_signature(*bytes)) return url;
  // g_base64_encode returns a newly allocated string, which is released with g_free once it has
  // been appended.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
  std::string out = "data:" + cover_mime_type(*path) + ";base64," + encoded;
  g_free(encoded);
  return out;
}

std::optional<MediaInfo> media_cycle(MediaMemory& memory, std::optional<MediaInfo> player,
                                     const CoverConverter& convert) {
  // Advances on every cycle, with or without a player, and drives the every-fifth-cycle resend
  // below.
  memory.cycle_counter += 1;
  if (!player) {
    // The stopped record goes out once. Nothing is sent while last_status is empty (no record sent
    // yet on this connection) or already "Stopped".
    if (memory.last_status.empty() || memory.last_status == "Stopped") return std::nullopt;
    memory.last_status = "Stopped";
    memory.last_title.clear();
    memory.last_artist.clear();
    memory.last_album.clear();
    memory.last_art_url.clear();
    memory.cover_cache.clear();
    memory.last_position = 0;
    // A default MediaInfo carries kNoMusicTitle and is_playing false, which marks the player as
    // gone.
    return MediaInfo{};
  }

  MediaInfo state = std::move(*player);
  const std::string status = state.is_playing ? "Playing" : "Paused";
  const bool title_changed = state.title != memory.last_title;
  const bool artist_changed = state.artist != memory.last_artist;
  const bool album_changed = state.album != memory.last_album;
  const bool status_changed = status != memory.last_status;
  const bool art_changed = state.cover_url != memory.last_art_url;

  // Conversion runs only when the raw URL differs from the last one, so a local cover file is read
  // once per change rather than every cycle.
  if (art_changed) {
    memory.last_art_url = state.cover_url;
    memory.cover_cache.clear();
    if (!state.cover_url.empty()) {
      try {
        memory.cover_cache = convert(state.cover_url);
      } catch (...) {
        // The reader keeps what it cannot read as the URL: this is a fault.
        util::report_unexpected("Sampul lagu gagal dibaca", std::current_exception());
        memory.cover_cache.clear();
      }
    }
  }
  // The record carries the cached converted value, never the raw URL; an empty or failed
  // conversion leaves it empty.
  state.cover_url = memory.cover_cache;

  // Absolute difference, so a backward seek does not wrap the unsigned subtraction.
  const uint64_t jump = state.position > memory.last_position
                            ? state.position - memory.last_position
                            : memory.last_position - state.position;
  // Stored on every cycle, even when nothing is sent, so the jump compares consecutive polls: a
  // seek of 4 s or more between them triggers a send.
  memory.last_position = state.position;

  // Example: playing, nothing changed and cycle_counter 10, so 10 % 5 == 0 and a position refresh
  // is sent. Paused with no change sends nothing.
  const bool send = title_changed || artist_changed || album_changed || art_changed ||
                    status_changed || (state.is_playing && jump >= 4) ||
                    (state.is_playing && memory.cycle_counter % 5 == 0);
  if (!send) return std::nullopt;
  // The remembered values change only on a send, and any difference in them forces a send, so they
  // always match the last record sent.
  memory.last_title = state.title;
  memory.last_artist = state.artist;
  memory.last_album = state.album;
  memory.last_status = status;
  return state;
}

void MediaMonitor::start() {
  // A second start while the thread runs does nothing.
  if (m_thread.joinable()) return;
  m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void MediaMonitor::stop() {
  if (!m_thread.joinable()) return;
  // join waits until run notices the stop request and returns.
  m_thread.request_stop();
  m_thread.join();
}

void MediaMonitor::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), "media-watch");
  const CoverConverter convert = [](const std::string& url) {
    return read_cover_art_data_url(url);
  };
  while (!stop.stop_requested()) {
    // Each outer pass opens a new connection with a fresh MediaMemory, so a reconnect sends the
    // current state again.
    auto connected = util::connect_bus(util::BusKind::Session, m_options.timeouts.connect);
    if (connected) {
      GDBusConnection* conn = connected.value->get();
      MediaMemory memory;
      // Every cycle searches the players afresh: not every player announces
      // what it changes (one may take its name before its state is in
      // place, and say nothing when the state comes).
      while (!stop.stop_requested()) {
        auto found = find_active_player(conn, m_options.timeouts.call);
        // A failed search, including one on a closed connection, leaves this connection and
        // reaches the failure delay before reconnecting.
        if (!found) break;
        std::optional<MediaInfo> player;
        if (*found.value) player = std::move((*found.value)->info);
        if (auto send = media_cycle(memory, std::move(player), convert)) {
          emit_pelora_event({core::event::pelora_event::kMedia, send->to_json()});
        }
        // Counted after the send decision, so completed_searches rises once per finished search
        // whether or not an event went out.
        m_searches.fetch_add(1);
        if (!util::sleep_for(stop, m_options.interval)) break;
      }
      // Also reached after a failed search; only a stop request ends run here.
      if (stop.stop_requested()) return;
    }
    // A failed connect or a dropped connection waits failure_delay before the next attempt.
    if (!util::sleep_for(stop, m_options.failure_delay)) return;
  }
}

}  // namespace peloryx::monitors
