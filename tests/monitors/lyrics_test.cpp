/*
 * Tests the lyrics module: title cleaning, query encoding, LRC and plain-text parsing, strict
 * decoding of LRCLIB-style records, and the exact-then-search lookup against a local HTTPS stub.
 * The LyricsService fixture builds a LyricsLookup aimed at the stub and trusting the stub's CA
 * file, then checks both the returned lines and the request paths the stub recorded. The last two
 * tests cover the shared lookup's limits and the get_lyrics command's JSON output and argument
 * checks.
 */
#include "monitors/lyrics.hpp"

#include <gtest/gtest.h>

#include "core/command_table.hpp"
#include "core/services.hpp"
#include "monitors/module.hpp"
#include "support/https_stub.hpp"

namespace peloryx::monitors {
namespace {

using Lines = std::vector<LyricLine>;

TEST(LyricsTitle, CleaningTable) {
  const std::pair<const char*, const char*> cases[] = {
      {"  My Song (Official Music Video) 4K ", "My Song"},
      {"My Song (LIVE)", "My Song"},
      {"(Live) Forever", "(Live) Forever"},
      {"Song [official audio] extra", "Song"},
      {"Song - Remastered 2011", "Song"},
      {"Song (Remastered) (Live)", "Song"},
      {"Song (Lyric Video) [Audio]", "Song"},
      {"Song(Live)", "Song(Live)"},
      {"\xe2\x80\x83Lagu Kita\xc2\xa0", "Lagu Kita"},
      {" (Official Video)", "(Official Video)"},
      {"", ""},
  };
  // Each row pairs an input with its cleaned title. Only a trailing bracketed label or " -
  // Remastered" suffix is cut, together with what follows it. A label at the very start, or one
  // with no space before it, stays, and the outer whitespace is trimmed.
  for (const auto& [title, cleaned] : cases) EXPECT_EQ(clean_track_title(title), cleaned) << title;
}

TEST(LyricsQuery, EncodingTable) {
  // Everything except unreserved characters is percent-encoded; each byte of a multi-byte
  // character becomes its own %XX, so the two-byte letter turns into %C3%A9.
  EXPECT_EQ(encode_query_component("AC/DC Song"), "AC%2FDC%20Song");
  EXPECT_EQ(encode_query_component("Beyonc\xc3\xa9"), "Beyonc%C3%A9");
  EXPECT_EQ(encode_query_component("a+b&c=d"), "a%2Bb%26c%3Dd");
  EXPECT_EQ(encode_query_component("-._~Az09"), "-._~Az09");
}

TEST(LyricsLrc, LineTable) {
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* line;
    std::optional<LyricLine> parsed;
  };
  // Fractions are truncated, so 62.99 gives 62, and "+2:+1.5e1" gives 2*60+15 = 135. Negative, NaN
  // or minus-infinity seconds count as 0. Positive infinity and overflow saturate:
  // 307445734561825860*60+59 exceeds the uint64 maximum by 44. Only the first tag is removed, and
  // a line must start with it.
  const Case cases[] = {
      {"[00:12.34] Hello", LyricLine{12, "Hello"}},
      {"[01:02.99]Hi there", LyricLine{62, "Hi there"}},
      {"[1:05]Hey!", LyricLine{65, "Hey!"}},
      {"[1:05]Hey", std::nullopt},
      {"[ar:Someone]", std::nullopt},
      {"[00:12:34] x", std::nullopt},
      {"[00:12.34]", std::nullopt},
      {"[00:12.34]      ", std::nullopt},
      {"[00:12.00][00:45.00] Chorus", LyricLine{12, "[00:45.00] Chorus"}},
      {"  [00:03.00] padded  ", LyricLine{3, "padded"}},
      {"[+2:+1.5e1] signs", LyricLine{135, "signs"}},
      {"[00:-5.0] neg", LyricLine{0, "neg"}},
      {"[01:nan] not a number", LyricLine{60, "not a number"}},
      {"[01:-InFinity] minus inf", LyricLine{60, "minus inf"}},
      {"[01:inf] plus inf", LyricLine{kMax, "plus inf"}},
      {"[00:1e400] too big", LyricLine{kMax, "too big"}},
      {"[99999999999999999999:00] too many minutes", std::nullopt},
      {"[307445734561825860:59] saturates", LyricLine{kMax, "saturates"}},
      {"[-1:05] minus minutes", std::nullopt},
      {"[ 1:05] spaced", std::nullopt},
      {"[1:05 ] spaced", std::nullopt},
      {"[1:.] dot", std::nullopt},
      {"[1:5.] trailing dot", LyricLine{65, "trailing dot"}},
      {"[1:.5] leading dot", LyricLine{60, "leading dot"}},
      {"[1:0x10] hex", std::nullopt},
      {"[1:nan(1)] payload", std::nullopt},
      {"[1:05 no close bracket", std::nullopt},
      {"x[00:12.34] Hello", std::nullopt},
  };
  // Every row is parsed as its own one-line text: either exactly one line or none at all.
  for (const Case& c : cases) {
    const Lines lines = parse_lrc(c.line);
    if (c.parsed) {
      ASSERT_EQ(lines.size(), 1u) << c.line;
      EXPECT_EQ(lines[0], *c.parsed) << c.line;
    } else {
      EXPECT_TRUE(lines.empty()) << c.line;
    }
  }
}

TEST(LyricsLrc, WholeTextsKeepTheirOrderAndLineBreaks) {
  // Lines keep their source order, not time order. CRLF is accepted, and metadata tags and blank
  // lines yield nothing.
  EXPECT_EQ(parse_lrc("[ti:Song]\r\n[00:20.00] Second\r\n[00:10.00] First\r\n\r\n[00:30.00] Third"),
            (Lines{{20, "Second"}, {10, "First"}, {30, "Third"}}));
  // Plain lyrics are spaced 4 s apart by their index in the text, and blank lines still take up a
  // slot: the third line gets 2*4 = 8.
  EXPECT_EQ(plain_lyrics_to_lines("First line\n\n Third line \r\n"),
            (Lines{{0, "First line"}, {8, "Third line"}}));
  EXPECT_EQ(plain_lyrics_to_lines(""), Lines{});
}

TEST(LyricsDecode, RecordsAreDecodedStrictly) {
  // Whitespace around the object is allowed, and so are unknown members and a null plainLyrics.
  EXPECT_TRUE(
      decode_lrclib_record(R"( {"id":1,"syncedLyrics":"[00:01.00] a","plainLyrics":null} )"));
  EXPECT_FALSE(decode_lrclib_record(R"({"syncedLyrics":"a"} x)")) << "trailing garbage";
  EXPECT_FALSE(decode_lrclib_record(R"({"syncedLyrics":"a","syncedLyrics":"b"})"))
      << "member twice";
  EXPECT_FALSE(decode_lrclib_record(R"({"plainLyrics":5})")) << "neither text nor null";
  EXPECT_FALSE(decode_lrclib_record("[]"));
  // The duplicate check only looks at top-level members, so repeated keys inside a nested object
  // are accepted.
  const auto nested =
      decode_lrclib_record(R"({"meta":{"syncedLyrics":1,"syncedLyrics":2},"plainLyrics":"p"})");
  ASSERT_TRUE(nested) << "only the record's own members count";
  EXPECT_EQ(nested->plain_lyrics, "p");
  // Any non-object element makes the whole search array fail, while an empty array decodes to zero
  // records.
  EXPECT_FALSE(decode_lrclib_search(R"([{"syncedLyrics":null}, 3])"));
  EXPECT_EQ(decode_lrclib_search("[]")->size(), 0u);
}

class LyricsService : public ::testing::Test {
 protected:
  testing::HttpsStub stub;

  // Unless the caller gives one, the lookup trusts the stub's own CA file; kLyricsMaxBodyBytes is
  // the same cap the shipped lookup uses.
  LyricsLookup lookup(long timeout_ms = 5000, std::string ca = {}) const {
    return LyricsLookup(stub.url(), {timeout_ms, kLyricsMaxBodyBytes,
                                     ca.empty() ? stub.ca_file() : ca, core::peloryx_user_agent()});
  }
  // Takes the index from before a call, so each case only sees the requests it caused itself.
  std::vector<std::string> paths_since(size_t first) const {
    std::vector<std::string> out;
    const auto all = stub.requests();
    for (size_t i = first; i < all.size(); ++i) out.push_back(all[i]["path"]);
    return out;
  }
};

// The expected paths assume the cleaned title "My Song", the artist "Band" and a duration of 215
// passed on as given.
const std::string kExact = "/api/get?track_name=My%20Song&artist_name=Band&duration=215";
const std::string kSearch = "/api/search?q=My%20Song%20Band";

TEST_F(LyricsService, FlowTable) {
  struct Case {
    const char* what;
    int exact_status;
    std::string exact_body;
    std::string search_body;
    Lines expected;
    bool searched;
  };
  const std::string synced = R"({"syncedLyrics":"[00:01.00] Exact line","plainLyrics":"x"})";
  // Search picks the first record whose synced text yields lines. A null synced value is skipped
  // and its plain text ignored, untagged text is skipped, so the 7.5 s line wins and gives 7 over
  // the later record.
  const std::string search_hit =
      R"([{"syncedLyrics":null,"plainLyrics":"plain is never used"},{"syncedLyrics":"no tags here"},)"
      R"({"syncedLyrics":"[00:07.50] From search"},{"syncedLyrics":"[00:09.00] Too late"}])";
  // The exact match is used when it has synced lines, or when only plain text is present.
  // Searching happens when the exact request fails, when synced is empty, when both members are
  // missing, or when the body is malformed. A search that fails to decode gives no lines.
  const Case cases[] = {
      {"exact synced", 200, synced, "[]", {{1, "Exact line"}}, false},
      {"404 goes to the search",
       404,
       R"({"message":"not found"})",
       search_hit,
       {{7, "From search"}},
       true},
      {"server error goes to the search", 500, synced, search_hit, {{7, "From search"}}, true},
      {"synced empty, plain set: search",
       200,
       R"({"syncedLyrics":"","plainLyrics":"Plain"})",
       search_hit,
       {{7, "From search"}},
       true},
      {"synced absent, plain given: 4 s apart",
       200,
       R"({"plainLyrics":"One\nTwo\n\nFour"})",
       search_hit,
       {{0, "One"}, {4, "Two"}, {12, "Four"}},
       false},
      {"synced null, plain empty: empty, no search",
       200,
       R"({"syncedLyrics":null,"plainLyrics":""})",
       search_hit,
       {},
       false},
      {"both absent: search", 200, R"({"id":3})", search_hit, {{7, "From search"}}, true},
      {"trailing garbage: search", 200, synced + "garbage", search_hit, {{7, "From search"}}, true},
      {"search without usable lines", 404, "", R"([{"syncedLyrics":"[ar:x]"}])", {}, true},
      {"search not an array of records", 404, "", R"({"syncedLyrics":"[00:01.00] x"})", {}, true},
      {"search with garbage", 404, "", search_hit + ",", {}, true},
  };
  for (const Case& c : cases) {
    // Routes are replaced on each row, so every case sees only its own bodies.
    stub.route(kExact, c.exact_status, c.exact_body);
    stub.route("/api/search", 200, c.search_body);
    const size_t before = stub.requests().size();
    EXPECT_EQ(lookup().find("My Song (Official Video)", "Band", 215), c.expected) << c.what;
    const auto paths = paths_since(before);
    ASSERT_FALSE(paths.empty()) << c.what;
    EXPECT_EQ(paths[0], kExact) << c.what;
    EXPECT_EQ(paths.size(), c.searched ? 2u : 1u) << c.what;
    if (c.searched && paths.size() == 2) {
      EXPECT_EQ(paths[1], kSearch) << c.what;
    }
  }
}

TEST_F(LyricsService, RequestsCarryTheTitleArtistAndDurationAsGiven) {
  stub.route("/api/get", 404, "");
  stub.route("/api/search", 200, "[]");
  size_t before = stub.requests().size();
  // With a duration of 0, the duration parameter is left out. The artist keeps its trailing space,
  // and the search query joins title and artist with one space.
  EXPECT_TRUE(lookup().find("AC/DC Song", "Beyonc\xc3\xa9 ", 0).empty());
  EXPECT_EQ(
      paths_since(before),
      (std::vector<std::string>{"/api/get?track_name=AC%2FDC%20Song&artist_name=Beyonc%C3%A9%20",
                                "/api/search?q=AC%2FDC%20Song%20Beyonc%C3%A9%20"}));
  before = stub.requests().size();
  // An empty artist still sends artist_name= on the exact request, but adds nothing to the search
  // query.
  lookup().find("Solo", "", 0);
  EXPECT_EQ(paths_since(before), (std::vector<std::string>{"/api/get?track_name=Solo&artist_name=",
                                                           "/api/search?q=Solo"}));
  const std::string agent = stub.requests().back()["headers"]["User-Agent"];
  EXPECT_EQ(agent, core::peloryx_user_agent());

  before = stub.requests().size();
  EXPECT_TRUE(lookup().find("Tidak ada musik", "x", 1).empty());
  EXPECT_TRUE(lookup().find(" (Live) ", "x", 1).size() == 0);
  EXPECT_TRUE(lookup().find(" \t ", "x", 1).empty());
  EXPECT_EQ(stub.requests().size(), before + 2)
      << "only the label title was sent, the others not at all";
}

TEST_F(LyricsService, ASlowExactMatchCountsAsFailedAndTheSearchAnswers) {
  // The limit leaves the quick answer room for a fetch started on a busy
  // machine; the slow one stays well beyond it.
  stub.route("/api/get", 200, R"({"syncedLyrics":"[00:01.00] Too slow"})", 8.0);
  stub.route("/api/search", 200, R"([{"syncedLyrics":"[00:02.00] Quick"}])");
  // The exact answer is delayed 8 s against a 3000 ms timeout, so it counts as a failure and the
  // quick search supplies the line.
  EXPECT_EQ(lookup(3000).find("Song", "A", 0), (Lines{{2, "Quick"}}));
}

TEST_F(LyricsService, CertificatesAndSizeAreChecked) {
  stub.route("/api/get", 200, R"({"syncedLyrics":"[00:01.00] Secret"})");
  stub.route("/api/search", 200, R"([{"syncedLyrics":"[00:01.00] Secret"}])");
  // A system CA bundle does not know the stub's authority, so both requests fail and nothing comes
  // back.
  EXPECT_TRUE(lookup(2000, "/etc/ssl/certs/ca-certificates.crt").find("Song", "A", 0).empty())
      << "an unknown authority is refused";
  stub.route("/api/get", 200,
             R"({"syncedLyrics":")" + std::string(kLyricsMaxBodyBytes, 'x') + R"("})");
  stub.route("/api/search", 200, "[]");
  EXPECT_TRUE(lookup().find("Song", "A", 0).empty()) << "an answer over the cap is dropped";
  // The exact request is redirected to plain http and is not followed, so the lookup falls back to
  // the search, which answers.
  stub.redirect("/api/get", "http://127.0.0.1:1/api/get");
  stub.route("/api/search", 200, R"([{"syncedLyrics":"[00:03.00] Safe"}])");
  EXPECT_EQ(lookup().find("Song", "A", 0), (Lines{{3, "Safe"}})) << "no plain-http redirect";
}

TEST(LyricsCommand, TheSharedLookupIsBuiltOnceWithItsOwnLimits) {
  const LyricsLookup& lookup = get_lyrics_lookup();
  // Both calls return the same object, so the lookup is built once and shared.
  EXPECT_EQ(&lookup, &get_lyrics_lookup());
  EXPECT_EQ(lookup.base_url().rfind("https://", 0), 0u);
  EXPECT_EQ(lookup.options().timeout_ms, 5000);
  EXPECT_EQ(lookup.options().user_agent, core::peloryx_user_agent());
  EXPECT_TRUE(lookup.options().ca_file.empty()) << "the system's authorities";
  // The body cap is at most 8 MiB.
  EXPECT_LE(lookup.options().max_body_bytes, 8u * 1024 * 1024);
}

TEST(LyricsCommand, AnswersTheLinesAsJsonAndRefusesBadArguments) {
  // Each line becomes an object with "time" and "text" members.
  EXPECT_EQ(dump_json(lyrics_to_json({{12, "Hello"}})), R"([{"time":12,"text":"Hello"}])");
  // The table is given no AppState, because get_lyrics does not need one.
  core::CommandTable table{nullptr, 1, 1};
  core::Services services;
  core::Registry registry{table, services};
  install_lyrics(registry);
  const auto none =
      table.invoke_sync("get_lyrics", {{"title", "Tidak ada musik"}, {"artist", nullptr}});
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_EQ(none.value, Json::array());
  EXPECT_FALSE(table.invoke_sync("get_lyrics", {{"artist", "x"}}).ok);
  // A missing title and a negative duration are both refused as bad arguments.
  EXPECT_FALSE(table.invoke_sync("get_lyrics", {{"title", "x"}, {"duration", -1}}).ok);
}

}  // namespace
}  // namespace peloryx::monitors
