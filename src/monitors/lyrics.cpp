/*
 * Finds time-stamped lyrics for a track through an HTTP lyrics service. find cleans the title of
 * video and release noise, asks the exact-match endpoint with title, artist and duration, and
 * falls back to a free-text search. Bodies are decoded strictly, with a record that repeats a
 * lyrics key rejected, then turned into LyricLine lists either from LRC time tags or from plain
 * text placed four seconds per line. lyrics_to_json shapes such a list for the page.
 */
#include "monitors/lyrics.hpp"

#include <limits>

#include "monitors/hardware_text.hpp"
#include "util/text.hpp"

namespace peloryx::monitors {
namespace {

// A cleaned title equal to this makes find return no lines without sending any request.
constexpr std::string_view kNoMusicTitle = "Tidak ada musik";

// Each pattern cuts the title from its first match to the end, in this order: "Song (Live)
// [Official Video]" loses " [Official Video]" first, then " (Live)", leaving "Song".
constexpr std::string_view kTitleNoisePatterns[] = {" (Official Video)",
                                                    " [Official Video]",
                                                    " (Official Audio)",
                                                    " [Official Audio]",
                                                    " (Official Music Video)",
                                                    " [Official Music Video]",
                                                    " (Official Lyric Video)",
                                                    " [Official Lyric Video]",
                                                    " (Lyric Video)",
                                                    " [Lyric Video]",
                                                    " (Audio)",
                                                    " [Audio]",
                                                    " (Remastered)",
                                                    " - Remastered",
                                                    " (Live)",
                                                    " [Live]"};

char ascii_fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A to Z are folded, so other bytes, including every byte of multi-byte UTF-8, must match
// exactly.
size_t find_ignoring_ascii_case(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_fold(haystack[i + k]) == ascii_fold(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Both helpers stop at the 64-bit maximum instead of wrapping, so an absurd minute count gives the
// largest time rather than a small one.
uint64_t mul_sat(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
    return std::numeric_limits<uint64_t>::max();
  return a * b;
}

uint64_t add_sat(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Whole seconds toward zero; negative and not-a-number count as 0, and
// values past the 64-bit range (infinity included) stay at its top.
uint64_t whole_seconds(double seconds) {
  if (!(seconds > 0)) return 0;
  // The constant is 2^64; converting a double at or above it to uint64_t is undefined, so those
  // values are clamped first.
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(seconds);
}

// "[01:23.45] Hello" gives 1 * 60 + 23 = 83 s and "Hello". Tags with no colon or two colons, a
// non-numeric minute such as "[ar:Name]", empty text and trimmed lines under 10 characters are
// dropped. Only the first tag is read, so "[00:01.00][00:05.00]Hi" keeps "[00:05.00]Hi" as its
// text.
std::optional<LyricLine> parse_lrc_line(std::string_view raw) {
  const std::string_view line = util::trim_unicode_whitespace(raw);
  if (line.size() < 10 || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = line.substr(1, close - 1);
  const std::string_view text = util::trim_unicode_whitespace(line.substr(close + 1));
  const size_t colon = tag.find(':');
  if (colon == std::string_view::npos || tag.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto minutes = parse_unsigned(tag.substr(0, colon));
  const auto seconds = parse_decimal(tag.substr(colon + 1));
  if (!minutes || !seconds || text.empty()) return std::nullopt;
  return LyricLine{add_sat(mul_sat(*minutes, 60), whole_seconds(*seconds)), std::string(text)};
}

// Tracks keys of the records while parsing, so that a member given twice
// makes the record undecodable (the JSON library would keep the last).
class DuplicateWatch {
 public:
  explicit DuplicateWatch(size_t record_depth) : m_record_depth(record_depth) {}
  bool duplicate() const { return m_duplicate; }

  // The frame stack mirrors nesting: depth 1 is a bare record, depth 2 an object inside the search
  // array. Returning true keeps every value, so the callback only watches and never prunes.
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        m_stack.push_back(Frame{true});
        break;
      case Json::parse_event_t::array_start:
        m_stack.push_back(Frame{false});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!m_stack.empty()) m_stack.pop_back();
        break;
      case Json::parse_event_t::key:
        if (m_stack.size() == m_record_depth && m_stack.back().object && parsed.is_string()) {
          const std::string& key = parsed.get_ref<const std::string&>();
          if (key == "syncedLyrics" || key == "plainLyrics") {
            bool& seen = key == "syncedLyrics" ? m_stack.back().synced : m_stack.back().plain;
            if (seen) m_duplicate = true;
            seen = true;
          }
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object = false;
    bool synced = false;
    bool plain = false;
  };
  size_t m_record_depth;
  std::vector<Frame> m_stack;
  bool m_duplicate = false;
};

// The final false turns parse errors into a discarded value instead of an exception.
std::optional<Json> parse_strict(std::string_view body, size_t record_depth) {
  DuplicateWatch watch(record_depth);
  Json value = Json::parse(
      body.begin(), body.end(),
      [&watch](int depth, Json::parse_event_t event, Json& parsed) {
        return watch(depth, event, parsed);
      },
      false);
  if (value.is_discarded() || watch.duplicate()) return std::nullopt;
  return value;
}

// Only the two lyrics members are read and others are ignored; null leaves a member absent, while
// any other non-string value rejects the whole record.
std::optional<LrcLibResponse> record_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  LrcLibResponse record;
  for (const auto& [key, member] : value.items()) {
    std::optional<std::string>* slot = key == "syncedLyrics"  ? &record.synced_lyrics
                                       : key == "plainLyrics" ? &record.plain_lyrics
                                                              : nullptr;
    if (!slot) continue;
    if (member.is_string()) {
      *slot = member.get<std::string>();
    } else if (!member.is_null()) {
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace

std::string clean_track_title(std::string_view title) {
  std::string_view cleaned = util::trim_unicode_whitespace(title);
  for (std::string_view pattern : kTitleNoisePatterns) {
    if (cleaned.empty()) break;
    const size_t at = find_ignoring_ascii_case(cleaned, pattern);
    if (at != std::string_view::npos) cleaned = cleaned.substr(0, at);
  }
  return std::string(util::trim_unicode_whitespace(cleaned));
}

std::string encode_query_component(std::string_view text) {
  return core::url_encode(std::string(text));
}

// Lines that do not parse are skipped silently, and the rest keep the text's order without
// sorting.
std::vector<LyricLine> parse_lrc(std::string_view lrc) {
  std::vector<LyricLine> lines;
  for (std::string_view raw : split_lines(lrc)) {
    if (auto line = parse_lrc_line(raw)) lines.push_back(std::move(*line));
  }
  return lines;
}

// Blank lines still advance the counter, so "a\n\nb" gives "a" at 0 s and "b" at 8 s.
std::vector<LyricLine> plain_lyrics_to_lines(std::string_view text) {
  std::vector<LyricLine> lines;
  uint64_t number = 0;
  for (std::string_view raw : split_lines(text)) {
    const std::string_view line = util::trim_unicode_whitespace(raw);
    if (!line.empty()) lines.push_back({mul_sat(number, 4), std::string(line)});
    ++number;
  }
  return lines;
}

// The parser reports malformed text as a discarded value, never by throwing.
std::optional<LrcLibResponse> decode_lrclib_record(std::string_view body) {
  const auto value = parse_strict(body, 1);
  if (!value) return std::nullopt;
  return record_from(*value);
}

std::optional<std::vector<LrcLibResponse>> decode_lrclib_search(std::string_view body) {
  // A single element that is not a valid record rejects the whole search result.
  const auto value = parse_strict(body, 2);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<LrcLibResponse> records;
  for (const auto& element : *value) {
    auto record = record_from(element);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

// Trailing slashes are stripped because every request path begins with '/'.
LyricsLookup::LyricsLookup(std::string base_url, core::HttpOptions options)
    : m_base_url(std::move(base_url)), m_client(std::move(options)) {
  while (!m_base_url.empty() && m_base_url.back() == '/') m_base_url.pop_back();
}

// Statuses outside 200 to 299 and HttpError both give nothing; any other exception leaves this
// method.
std::optional<std::string> LyricsLookup::fetch(const std::string& path_and_query) const {
  try {
    core::HttpResponse response = m_client.get(m_base_url + path_and_query);
    if (response.status < 200 || response.status > 299) return std::nullopt;
    return std::move(response.body);
  } catch (const core::HttpError&) {
    return std::nullopt;  // the lookup goes on to its next step
  }
}

// Synced lyrics are preferred; if they parse to no lines, the search runs next, and plain lyrics
// are used only when the record has no synced text, even if they give an empty list. A duration of
// 0 leaves the parameter out. The search uses only records with synced lyrics and returns the
// first that yields lines; every failure ends in an empty list.
std::vector<LyricLine> LyricsLookup::find(std::string_view title, std::string_view artist,
                                          uint64_t duration) const {
  const std::string cleaned = clean_track_title(title);
  if (cleaned.empty() || cleaned == kNoMusicTitle) return {};

  std::string exact = "/api/get?track_name=" + encode_query_component(cleaned) +
                      "&artist_name=" + encode_query_component(artist);
  if (duration != 0) exact += "&duration=" + std::to_string(duration);
  if (const auto body = fetch(exact)) {
    if (const auto record = decode_lrclib_record(*body)) {
      if (record->synced_lyrics) {
        auto lines = parse_lrc(*record->synced_lyrics);
        if (!lines.empty()) return lines;
      } else if (record->plain_lyrics) {
        return plain_lyrics_to_lines(*record->plain_lyrics);
      }
    }
  }

  std::string query = cleaned;
  if (!artist.empty()) query += " " + std::string(artist);
  const auto body = fetch("/api/search?q=" + encode_query_component(query));
  if (!body) return {};
  const auto records = decode_lrclib_search(*body);
  if (!records) return {};
  for (const auto& record : *records) {
    if (!record.synced_lyrics) continue;
    auto lines = parse_lrc(*record.synced_lyrics);
    if (!lines.empty()) return lines;
  }
  return {};
}

const LyricsLookup& get_lyrics_lookup() {
  // Immortal: lookups may still run on worker threads while the process ends.
  static const auto* lookup = new LyricsLookup(
      kLyricsServiceUrl,
      core::HttpOptions{kLyricsTimeoutMs, kLyricsMaxBodyBytes, {}, core::peloryx_user_agent()});
  return *lookup;
}

// Each line becomes an object with "time" and "text" in list order; an empty list gives an empty
// array.
Json lyrics_to_json(const std::vector<LyricLine>& lines) {
  Json array = Json::array();
  for (const auto& line : lines) {
    Json item = Json::object();
    item["time"] = line.time;
    item["text"] = line.text;
    array.push_back(std::move(item));
  }
  return array;
}

}  // namespace peloryx::monitors
