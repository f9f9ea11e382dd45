/*
 * Tests the media monitor's pure helpers and its per-cycle decisions without a bus. Metadata is
 * written as GVariant text, parsed by parse and applied to a fresh MediaInfo by with_metadata. The
 * value tests check how each field copes with wrong types, nesting and out-of-range numbers. The
 * CoverArt fixture writes real files under a temporary home to exercise read_cover_art_data_url,
 * including links, a size limit and a FIFO. The MediaSteps tests drive media_cycle through one
 * shared MediaMemory with an injected CoverConverter, so each result depends on what earlier
 * cycles sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "monitors/media.hpp"
#include "support/temp_home.hpp"

namespace peloryx::monitors {
namespace {

using namespace std::chrono_literals;

// Turns GVariant text into an owned variant. On a parse failure it records a non-fatal test
// failure naming the text and GLib's message, frees the error, and still returns whatever
// adopt_variant makes of the null result.
util::VariantPtr parse(const char* text) {
  GError* error = nullptr;
  GVariant* v = g_variant_parse(nullptr, text, nullptr, nullptr, &error);
  if (!v) {
    ADD_FAILURE() << text << ": " << error->message;
    g_error_free(error);
  }
  return util::adopt_variant(v);
}

// Starts from a default MediaInfo, so any field the metadata cannot supply keeps its default; this
// is why the cases below can expect kNoMusicTitle.
MediaInfo with_metadata(const char* text) {
  MediaInfo info;
  apply_metadata(info, parse(text).get());
  return info;
}

// Only names under the org.mpris.MediaPlayer2. prefix survive, and the match is case-sensitive.
// The bare prefix without a dot, the lowercase spelling, unique names and the bus itself are
// dropped. The prefix followed by nothing is kept, and input order is preserved.
TEST(MediaValues, KeepsOnlyMprisNames) {
  EXPECT_EQ(filter_mpris_names({"org.mpris.MediaPlayer2.mpv", "org.mpris.MediaPlayer2", ":1.4",
                                "org.mpris.mediaplayer2.vlc", "org.mpris.MediaPlayer2.",
                                "org.freedesktop.DBus"}),
            (std::vector<std::string>{"org.mpris.MediaPlayer2.mpv", "org.mpris.MediaPlayer2."}));
}

TEST(MediaValues, ReadsMetadataOfAnyShape) {
  // The title is a doubly boxed variant and is still read. The artist array is joined with ", ".
  // The unknown xesam:url key is ignored.
  const MediaInfo full = with_metadata(
      "{'xesam:title': <<'Lagu'>>, 'xesam:artist': <['A', 'B']>, 'xesam:album': <'Album'>,"
      " 'mpris:artUrl': <'file:///c.png'>, 'mpris:length': <int64 215999999>, 'xesam:url': <'x'>}");
  EXPECT_EQ(full.title, "Lagu");
  EXPECT_EQ(full.artist, "A, B");
  EXPECT_EQ(full.album, "Album");
  EXPECT_EQ(full.cover_url, "file:///c.png");
  // 215999999 microseconds truncates to 215 seconds; it does not round up to 216.
  EXPECT_EQ(full.duration, 215u);

  // Each case names the field to check through a pointer to member, so one loop covers title,
  // artist and cover URL.
  struct Case {
    const char* metadata;
    std::string MediaInfo::*field;
    const char* expected;
  };
  // Only a plain string or a string array fills artist; an array of variants or a number leaves it
  // empty. A non-string title falls back to kNoMusicTitle, while an empty string title stays
  // empty. An object path is not taken as a cover URL, though nested variants are unwrapped.
  // Metadata that is not a dictionary leaves every field at its default.
  for (const Case& c : std::vector<Case>{
           {"{'xesam:artist': <'A'>}", &MediaInfo::artist, "A"},
           {"{'xesam:artist': <@as []>}", &MediaInfo::artist, ""},
           {"{'xesam:artist': <[<'A'>, <'B'>]>}", &MediaInfo::artist, ""},
           {"{'xesam:artist': <42>}", &MediaInfo::artist, ""},
           {"{'xesam:title': <42>}", &MediaInfo::title, kNoMusicTitle},
           {"{'xesam:title': <''>}", &MediaInfo::title, ""},
           {"{'mpris:artUrl': <objectpath '/a'>}", &MediaInfo::cover_url, ""},
           {"{'mpris:artUrl': <<<'https://x/c.jpg'>>>}", &MediaInfo::cover_url, "https://x/c.jpg"},
           {"'not a dictionary'", &MediaInfo::title, kNoMusicTitle},
       }) {
    EXPECT_EQ(with_metadata(c.metadata).*c.field, c.expected) << c.metadata;
  }

  // Only integer types count: a negative int64, a double and a numeric string all give 0. Division
  // by a million truncates, so uint32 4000000 gives 4 and the largest uint64 gives 18446744073709.
  for (auto [length, seconds] : std::vector<std::pair<const char*, uint64_t>>{
           {"<int64 -5>", 0},
           {"<2.5e8>", 0},
           {"<uint32 4000000>", 4},
           {"<int32 7000000>", 7},
           {"<uint64 18446744073709551615>", 18446744073709u},
           {"<'9000000'>", 0}}) {
    const std::string text = std::string("{'mpris:length': ") + length + "}";
    EXPECT_EQ(with_metadata(text.c_str()).duration, seconds) << length;
  }
  // No length value at all also yields zero seconds.
  EXPECT_EQ(microseconds_to_seconds(nullptr), 0u);
}

TEST(MediaValues, FindsTheTrackId) {
  // A track id is accepted as an object path, or as a string that is a valid object path, also
  // when wrapped in another variant. A string that is not a path, a number, a missing key or
  // non-dictionary metadata all give no id.
  for (auto [text, id] : std::vector<std::pair<const char*, const char*>>{
           {"{'mpris:trackid': <objectpath '/0'>}", "/0"},
           {"{'mpris:trackid': <'/org/fake/track/1'>}", "/org/fake/track/1"},
           {"{'mpris:trackid': <<objectpath '/a'>>}", "/a"},
           {"{'mpris:trackid': <'not a path'>}", nullptr},
           {"{'mpris:trackid': <5>}", nullptr},
           {"{'xesam:title': <'x'>}", nullptr},
           {"'x'", nullptr}}) {
    const auto found = metadata_track_id(parse(text).get());
    if (id) {
      EXPECT_EQ(found, std::optional<std::string>(id)) << text;
    } else {
      EXPECT_FALSE(found) << text;
    }
  }
}

// Positions are in seconds and targets in microseconds. With a nonzero duration the target is
// clamped to 0..duration, so 500 s against 200 gives 200'000'000. A duration of 0 means no upper
// clamp. NaN and negative infinity go to 0. Values whose microseconds exceed int64 saturate to
// kMax: 1e13 s is 1e19 µs, too large, while 1e12 s is 1e18 µs and still fits.
TEST(MediaValues, SeekArithmeticIsClampedAndSaturated) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double position;
    uint64_t duration;
    int64_t target;
  };
  for (const Case& c : std::vector<Case>{{90.4, 200, 90'400'000},
                                         {500, 200, 200'000'000},
                                         {-5, 200, 0},
                                         {500, 0, 500'000'000},
                                         {1.5, 0, 1'500'000},
                                         {std::nan(""), 200, 0},
                                         {-inf, 0, 0},
                                         {inf, 0, kMax},
                                         {inf, 200, 200'000'000},
                                         {1e300, 0, kMax},
                                         {1e13, 0, kMax},
                                         {1e12, UINT64_MAX, 1'000'000'000'000'000'000}}) {
    EXPECT_EQ(seek_target_microseconds(c.position, c.duration), c.target)
        << c.position << " / " << c.duration;
  }
  // The result is the first argument minus the second taken as seconds: 90'000'000 minus 30 s is
  // 60'000'000, and minus 100 s is -10'000'000. The subtraction saturates at kMin and kMax instead
  // of wrapping.
  EXPECT_EQ(seek_offset_microseconds(90'000'000, 30), 60'000'000);
  EXPECT_EQ(seek_offset_microseconds(90'000'000, 100), -10'000'000);
  EXPECT_EQ(seek_offset_microseconds(0, UINT64_MAX), kMin);
  EXPECT_EQ(seek_offset_microseconds(kMax, 0), kMax);
}

TEST(MediaValues, CoverTypeComesFromTheExtension) {
  // The extension is matched case-insensitively, on the last path component only. No extension, a
  // name that is only an extension, a dot in a directory name, ".." and a non-ASCII extension all
  // fall back to image/jpeg.
  for (auto [path, type] :
       std::vector<std::pair<const char*, const char*>>{{"/m/cover.PNG", "image/png"},
                                                        {"/m/cover", "image/jpeg"},
                                                        {"/m/a.gif", "image/gif"},
                                                        {"/m/a.WebP", "image/webp"},
                                                        {"/m/a.jpg", "image/jpeg"},
                                                        {"/m/.png", "image/jpeg"},
                                                        {"/m/x.y/cover", "image/jpeg"},
                                                        {"/m/..", "image/jpeg"},
                                                        {"/m/a.\xff", "image/jpeg"}}) {
    EXPECT_EQ(cover_mime_type(path), type) << path;
  }
}

class CoverArt : public ::testing::Test {
 protected:
  // Builds a buffer that begins with the PNG file header and is padded with 'x' to the requested
  // size, so the reader sees image content of an exact length.
  std::string png_bytes(size_t size) {
    std::string data("\x89PNG\r\n\x1a\n", 8);
    data.resize(size, 'x');
    return data;
  }
  // Files live under the temporary home, which goes away with the fixture.
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = home.root() + "/" + name;
    testing::write_file(path, content);
    return path;
  }

  testing::TempHome home;
};

TEST_F(CoverArt, LocalImagesBecomeDataUrls) {
  const std::string path = file("cover.PNG", png_bytes(100'000));
  // The uppercase .PNG in the file name still maps to image/png.
  const std::string url = read_cover_art_data_url("file://" + path);
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << url.substr(0, 60);
  gsize length = 0;
  // 22 is the length of "data:image/png;base64,", so decoding starts at the payload, which must
  // equal the file's bytes exactly.
  guchar* decoded = g_base64_decode(url.c_str() + 22, &length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded), length), png_bytes(100'000));
  g_free(decoded);

  const std::string plain = file("cover", png_bytes(64));
  // A file without an extension is labelled image/jpeg even though its bytes are PNG.
  EXPECT_EQ(read_cover_art_data_url("file://" + plain).rfind("data:image/jpeg;base64,", 0), 0u);
  // Percent escapes and symbolic links are followed.
  file("my cover.gif", std::string("GIF89a") + "rest");
  // The space is percent-escaped in the URL and must be unescaped to find the file. The expected
  // payload is the base64 of the file's ten bytes.
  EXPECT_EQ(read_cover_art_data_url("file://" + home.root() + "/my%20cover.gif"),
            "data:image/gif;base64,R0lGODlhcmVzdA==");
  // The link points at the first file, so the result must equal the URL built from that file.
  ASSERT_EQ(::symlink(path.c_str(), (home.root() + "/link.png").c_str()), 0);
  EXPECT_EQ(read_cover_art_data_url("file://" + home.root() + "/link.png"), url);
  // Exactly the limit is still converted.
  const std::string limit = file("limit.png", png_bytes(kMaxCoverBytes));
  EXPECT_EQ(read_cover_art_data_url("file://" + limit).rfind("data:image/png;base64,", 0), 0u);
}

TEST_F(CoverArt, AnythingElseKeepsTheUrl) {
  // Each of these comes back unchanged: a non-file scheme, an uppercase scheme, a malformed file
  // URL, a missing file, files over kMaxCoverBytes, a .png file whose content is not an image, a
  // directory, a device file, and a URL naming another host.
  const std::vector<std::string> unchanged{
      "https://example.invalid/cover.jpg",
      "FILE:///x.png",
      "file:/",
      "file://" + home.root() + "/missing.png",
      "file://" + file("big.png", png_bytes(6'000'000)),
      "file://" + file("over.png", png_bytes(kMaxCoverBytes + 1)),
      "file://" + file("notes.png", "just some text, not an image"),
      "file://" + home.root(),
      "file:///dev/zero",
      "file://otherhost" + file("remote.png", png_bytes(64)),
  };
  for (const auto& url : unchanged) EXPECT_EQ(read_cover_art_data_url(url), url);
  // An empty URL comes back empty.
  EXPECT_EQ(read_cover_art_data_url(""), "");
}

TEST_F(CoverArt, AFifoDoesNotHang) {
  const std::string fifo = home.root() + "/cover.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The promise is shared with a detached thread, so a reader that blocks on opening the FIFO
  // cannot block the test, which waits at most five seconds on the future.
  auto promise = std::make_shared<std::promise<std::string>>();
  auto result = promise->get_future();
  std::thread([promise, url = "file://" + fifo] {
    promise->set_value(read_cover_art_data_url(url));
  }).detach();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  // The FIFO is not read as an image; its URL is returned as given.
  EXPECT_EQ(result.get(), "file://" + fifo);
}

// Every reading has the same artist and a 200 second duration, so only title, art, play state and
// position vary between steps.
MediaInfo playing(const std::string& title, uint64_t position, const std::string& art = "",
                  bool is_playing = true) {
  MediaInfo info;
  info.title = title;
  info.artist = "Penyanyi";
  info.cover_url = art;
  info.is_playing = is_playing;
  info.position = position;
  info.duration = 200;
  return info;
}

TEST(MediaSteps, SendsWhatTheUserCanSee) {
  // One step per monitor cycle: the player reading if any, whether media_cycle must return
  // something, and the reason shown on failure.
  struct Step {
    std::optional<MediaInfo> player;
    bool send;
    const char* why;
  };
  // Steps run in order against one MediaMemory, and outcomes depend on what was last sent, so
  // inserting or reordering a step changes every expectation after it.
  const std::vector<Step> steps{
      {std::nullopt, false, "no player from the start"},                         // cycle 1
      {playing("A", 10, "file:///c.png"), true, "first cycle with a player"},    // 2
      {playing("A", 11, "file:///c.png"), false, "drift"},                       // 3
      {playing("A", 12, "file:///c.png"), false, "drift"},                       // 4
      {playing("A", 13, "file:///c.png"), true, "every fifth cycle"},            // 5
      {playing("A", 16, "file:///c.png"), false, "a jump of 3"},                 // 6
      {playing("A", 26, "file:///c.png"), true, "a jump of 10"},                 // 7
      {playing("A", 26, "file:///c.png", false), true, "paused"},                // 8
      {playing("A", 60, "file:///c.png", false), false, "paused: no position"},  // 9
      {playing("A", 60, "file:///c.png", false), false, "paused: no periodic"},  // 10
      {playing("A", 60, "https://x/c.jpg", false), true, "new art"},             // 11
      {playing("B", 0, "https://x/c.jpg", false), true, "new title"},            // 12
      {std::nullopt, true, "the player quit: placeholder"},                      // 13
      {std::nullopt, false, "placeholder only once"},                            // 14
      {playing("B", 0, "https://x/c.jpg", false), true, "a player again"},       // 15
  };
  MediaMemory memory;
  std::vector<std::string> converted;
  // Records each URL handed to it and tags its result, so the test can tell which cycles converted
  // art and check that the sent cover_url is the converted value.
  const CoverConverter convert = [&](const std::string& url) {
    converted.push_back(url);
    return "converted:" + url;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto sent = media_cycle(memory, steps[i].player, convert);
    EXPECT_EQ(sent.has_value(), steps[i].send) << "cycle " << i + 1 << ": " << steps[i].why;
    // When a player is present, the sent cover must be the converter's output for that step's URL.
    if (sent && steps[i].player) {
      EXPECT_EQ(sent->cover_url, "converted:" + steps[i].player->cover_url) << "cycle " << i + 1;
    }
    // With no player, the sent value is the default MediaInfo placeholder, whose JSON is checked
    // below.
    if (sent && !steps[i].player) {
      EXPECT_EQ(*sent, MediaInfo{});
    }
  }
  // Converted once per art URL change.
  EXPECT_EQ(converted,
            (std::vector<std::string>{"file:///c.png", "https://x/c.jpg", "https://x/c.jpg"}));
  // A default MediaInfo serializes with camelCase keys in this order, the placeholder title, and
  // zero position and duration.
  EXPECT_EQ(
      dump_json(MediaInfo{}.to_json()),
      R"({"title":"Tidak ada musik","artist":"","album":"","coverUrl":"","isPlaying":false,"position":0,"duration":0})");
}

TEST(MediaSteps, AFailedConversionLeavesNoCoverUntilTheUrlChanges) {
  MediaMemory memory;
  int calls = 0;
  // Throws on every call and counts the calls, so the test can see that a URL that failed is not
  // tried again.
  const CoverConverter failing = [&](const std::string&) -> std::string {
    ++calls;
    throw std::runtime_error("boom");
  };
  ::testing::internal::CaptureStderr();
  auto sent = media_cycle(memory, playing("A", 1, "file:///c.png"), failing);
  // The reader never throws by design: a throw is a fault, and it is said.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Peloryx] Sampul lagu gagal dibaca: boom\n");
  // The cycle still sends despite the failure, with the cover left empty.
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->cover_url, "");
  // Same URL again: no new conversion, so calls stays at 1.
  media_cycle(memory, playing("A", 2, "file:///c.png"), failing);
  EXPECT_EQ(calls, 1);
  sent = media_cycle(memory, playing("A", 2, ""), failing);
  ASSERT_TRUE(sent);  // the art URL changed to empty: sent, nothing converted
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace peloryx::monitors
