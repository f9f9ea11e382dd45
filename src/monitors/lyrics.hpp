#pragma once
// Time-stamped lyrics for the playing track from a public synced-lyrics
// service: an exact match first, then the service's search.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_table.hpp"
#include "core/http_client.hpp"
#include "util/json.hpp"

namespace peloryx::monitors {

struct LyricLine {
  uint64_t time = 0;  // whole seconds from the start of the track
  std::string text;

  bool operator==(const LyricLine&) const = default;
};

// One record of the service: either member may be absent (or null).
struct LrcLibResponse {
  std::optional<std::string> synced_lyrics;
  std::optional<std::string> plain_lyrics;
};

inline constexpr const char* kLyricsServiceUrl = "https://lrclib.net";
inline constexpr long kLyricsTimeoutMs = 5000;
inline constexpr size_t kLyricsMaxBodyBytes = 4 * 1024 * 1024;

// Cuts video and audio labels (" (Official Video)", " - Remastered", ...)
// and everything after them.
std::string clean_track_title(std::string_view title);

// Percent-encoding for a query value: unreserved bytes stay, space is %20.
std::string encode_query_component(std::string_view text);

std::vector<LyricLine> parse_lrc(std::string_view lrc);
// Plain lines, four seconds apart by their line number.
std::vector<LyricLine> plain_lyrics_to_lines(std::string_view text);

// Strict decoding of the service's answers; nothing when malformed.
std::optional<LrcLibResponse> decode_lrclib_record(std::string_view body);
std::optional<std::vector<LrcLibResponse>> decode_lrclib_search(std::string_view body);

// The service and the client that reaches it.
class LyricsLookup {
 public:
  LyricsLookup(std::string base_url, core::HttpOptions options);
  // Answers the lines, at worst an empty list; never throws for outside
  // failures (network, status, data).
  std::vector<LyricLine> find(std::string_view title, std::string_view artist,
                              uint64_t duration) const;

  const std::string& base_url() const { return m_base_url; }
  const core::HttpOptions& options() const { return m_client.options(); }

 private:
  std::optional<std::string> fetch(const std::string& path_and_query) const;

  std::string m_base_url;
  core::HttpClient m_client;
};

// The process-wide lookup: the service above, the program's user agent and
// 5 s per request. Built once, at first use.
const LyricsLookup& get_lyrics_lookup();

// A lookup that got no worker within the time its two requests may take
// answers as one whose requests failed: no lines.
core::Unserved lyrics_unserved();

Json lyrics_to_json(const std::vector<LyricLine>& lines);

}  // namespace peloryx::monitors
