// The Wayland route with stand-in wl-paste and wl-copy programs first on
// PATH: which command lines run, what they are fed, and the notifier.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clipboard/content_key.hpp"
#include "clipboard/copy.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

using peloryx::testing::read_file;
using peloryx::testing::ScopedEnv;
using peloryx::testing::write_file;

// wl-paste answers from files in $FAKE_WL: "types", and "data/<type with
// '/' as '_'>"; every run appends its arguments to "paste.log". In watch
// mode it logs its start time to "watch.starts" and prints two lines, or
// one and exits with "watch.exit"; with "watch.hold" a child of it keeps
// the output open after it ends. wl-copy
// logs its arguments and input and exits with the status in "copy.status".
const char* kFakePaste = R"SH(#!/bin/sh
echo "$*" >> "$FAKE_WL/paste.log"
if [ "$1" = "--watch" ]; then
  date +%s%N >> "$FAKE_WL/watch.starts"
  printf '1\n'
  [ -f "$FAKE_WL/watch.exit" ] && exit 0
  printf '1\n'
  if [ -f "$FAKE_WL/watch.hold" ]; then sleep 600 & echo $! > "$FAKE_WL/holder.pid"; fi
  exec sleep 600
fi
if [ "$1" = "--list-types" ]; then [ -f "$FAKE_WL/types" ] || exit 1; exec cat "$FAKE_WL/types"; fi
for last; do :; done
f="$FAKE_WL/data/$(printf %s "$last" | tr / _)"
[ -f "$f" ] || exit 1
exec cat "$f"
)SH";

// Writes its arguments with ">" rather than appending, so copy.args holds only the latest run. A
// run with no arguments leaves a single "\n", which is what the plain text copy test expects. The
// exit status comes from copy.status and is 0 when that file is absent.
const char* kFakeCopy = R"SH(#!/bin/sh
echo "$*" > "$FAKE_WL/copy.args"
cat > "$FAKE_WL/copy.in"
exit "$(cat "$FAKE_WL/copy.status" 2>/dev/null || echo 0)"
)SH";

// 1x1 24-bit BMP, one blue pixel.
std::string tiny_bmp() {
  // Builds the file byte by byte: the "BM" tag, then header fields added in order by the two
  // little-endian helpers, then the pixel row.
  std::string bmp("BM", 2);
  // Emits the low byte first, as BMP headers store numbers; the char casts keep only the low eight
  // bits of each shift.
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  bmp += le32(58) + le32(0) + le32(54) + le32(40) + le32(1) + le32(1) + le16(1) + le16(24) +
         le32(0) + le32(4) + le32(2835) + le32(2835) + le32(0) + le32(0) +
         std::string("\xff\x00\x00\x00", 4);
  return bmp;
}

// SetUp puts the fake tools first on PATH, sets WAYLAND_DISPLAY and raises the watch-active flag.
// Together these make reads and copies take the wl-paste and wl-copy route without a compositor.
// TearDown lowers the flag before the environment is put back.
class WaylandTest : public GuiClipboardTest {
 protected:
  void SetUp() override {
    GuiClipboardTest::SetUp();
    m_fake = m_home.root() + "/fake";
    std::filesystem::create_directories(m_fake + "/bin");
    std::filesystem::create_directories(m_fake + "/data");
    write_file(m_fake + "/bin/wl-paste", kFakePaste);
    write_file(m_fake + "/bin/wl-copy", kFakeCopy);
    ::chmod((m_fake + "/bin/wl-paste").c_str(), 0755);
    ::chmod((m_fake + "/bin/wl-copy").c_str(), 0755);
    m_env.push_back(std::make_unique<ScopedEnv>("FAKE_WL", m_fake));
    m_env.push_back(
        std::make_unique<ScopedEnv>("PATH", m_fake + "/bin:" + std::string(std::getenv("PATH"))));
    m_env.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", ""));  // set, even empty
    // Stands in for a live notifier. FailedOrInactiveWlCopyFallsBackToGtk shows that with this
    // flag false, wl-copy is never run.
    watcher_flags().wayland_watch_active = true;
  }
  void TearDown() override {
    watcher_flags().wayland_watch_active = false;
    m_env.clear();
    GuiClipboardTest::TearDown();
  }
  // Maps the type to the file name the fake derives with "tr / _", so "text/uri-list" is stored as
  // data/text_uri-list. Types accumulate in m_types, so --list-types reports them in the order
  // they were offered.
  void offer(const std::string& type, const std::string& bytes) {
    std::string name = type;
    for (char& c : name) c = c == '/' ? '_' : c;
    write_file(m_fake + "/data/" + name, bytes);
    m_types += type + "\n";
    write_file(m_fake + "/types", m_types);
  }
  // Answers "" before any wl-paste run, so a test can tell "never ran" from a logged call.
  std::string log() {
    return std::filesystem::exists(m_fake + "/paste.log") ? read_file(m_fake + "/paste.log") : "";
  }
  // Reads through off_gui, so the read does not happen on the GUI thread.
  ClipboardSnapshot read(std::optional<std::string> key = std::nullopt) {
    return off_gui([key] { return read_clipboard(key); });
  }

  std::string m_fake;
  std::string m_types;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

// The X11 peer holds text, but no types file exists, so --list-types fails. A single logged call
// and an answer well under 1500 ms show the reader stopped there without waiting on GTK.
TEST_F(WaylandTest, EmptyClipboardAnswersEmptyWithoutAskingGtk) {
  peer_write("x11 text that must not be read");
  const auto start = std::chrono::steady_clock::now();
  auto snapshot = read();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(snapshot.text);
  EXPECT_EQ(log(), "--list-types\n");
}

// The log lists only the uri-list fetch: neither the gnome list nor text/plain is asked for once
// files are found.
TEST_F(WaylandTest, UriListWinsOverGnomeListAndFilesSuppressText) {
  const std::string a = file("a.txt");
  offer("text/uri-list", "file://" + a + "\r\n");
  offer("x-special/gnome-copied-files", "copy\nfile://" + file("b.txt"));
  offer("text/plain", "some text");
  auto snapshot = read();
  EXPECT_EQ(snapshot.files, std::vector<std::string>{std::filesystem::canonical(a).string()});
  EXPECT_FALSE(snapshot.text);
  EXPECT_EQ(log(), "--list-types\n--type text/uri-list\n");
}

// The only URI names a missing path, so no files remain and the text is read instead. Its
// surrounding spaces are kept.
TEST_F(WaylandTest, MissingFilesLetTheTextBeRead) {
  offer("text/uri-list", "file:///nowhere/at/all\n");
  offer("UTF8_STRING", "  words  ");
  auto snapshot = read();
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(snapshot.text, "  words  ");
  EXPECT_NE(log().find("--no-newline --type UTF8_STRING"), std::string::npos);
}

// Only the eight-byte PNG signature is real, so bytes are passed on without being decoded. The key
// is hashed over the raw bytes with sizes 0 and 0.
TEST_F(WaylandTest, ImagesPngPassesUncheckedJpegIsRefused) {
  const std::string damaged = std::string("\x89PNG\r\n\x1a\n", 8) + "garbage";
  offer("image/png", damaged);
  auto png = read();
  ASSERT_TRUE(png.image);
  EXPECT_EQ(png.image->kind, ClipboardImage::Kind::Png);
  EXPECT_EQ(png.image->bytes, damaged);
  EXPECT_EQ(png.image->key, hash_clipboard_content("img", 0, 0, damaged));
  // Handing the key back makes the reader report Unchanged instead of resending the bytes.
  auto same = read(png.image->key);
  EXPECT_EQ(same.image->kind, ClipboardImage::Kind::Unchanged);

  // Clears both the type list and the PNG data, so the next --list-types offers only JPEG and
  // text.
  m_types.clear();
  std::filesystem::remove(m_fake + "/data/image_png");
  offer("image/jpeg", "\xff\xd8\xff\xe0 jpeg");
  offer("text/plain;charset=utf-8", "caption");
  auto jpeg = read();
  EXPECT_FALSE(jpeg.image);
  EXPECT_EQ(jpeg.text, "caption");
}

// Decoded images are keyed with their real size over the decoded pixel bytes. Passed-through PNGs
// are keyed with 0 and 0 over the file bytes.
TEST_F(WaylandTest, BmpIsDecodedAndReencoded) {
  const std::string bmp = tiny_bmp();
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto decoded = decode_clipboard_image(bmp);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->png.substr(1, 3), "PNG");
  EXPECT_EQ(decoded->key, hash_clipboard_content("img", 1, 1, std::string("\x00\x00\xff\xff", 4)));
  // A header claiming a huge picture is refused before decoding.
  std::string huge = bmp;
  // Overwrites the eight bytes at offset 18, where the BMP standard keeps width and height, so the
  // header claims 100000 by 100000.
  huge.replace(18, 8, le32(100000) + le32(100000));
  EXPECT_FALSE(decode_clipboard_image(huge));
}

TEST_F(WaylandTest, CopiesGoThroughWlCopyWithTheirTypes) {
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "  spaced\n"}}).ok);
  // A text copy passes no --type, so the fake logs an empty argument line. The input arrives
  // verbatim, spaces and newline included.
  EXPECT_EQ(read_file(m_fake + "/copy.args"), "\n");
  EXPECT_EQ(read_file(m_fake + "/copy.in"), "  spaced\n");

  // A PNG goes out as it is; another format as PNG made from it.
  const std::string png = make_png(3, 2);
  const std::string png_path = core::get_pictures_dir() + "/any.png";
  write_file(png_path, png);
  ASSERT_TRUE(call("copy_image_to_clipboard", {{"path", png_path}}).ok);
  EXPECT_EQ(read_file(m_fake + "/copy.args"), "--type image/png\n");
  EXPECT_EQ(read_file(m_fake + "/copy.in"), png);
  const std::string bmp_path = core::get_pictures_dir() + "/any.bmp";
  write_file(bmp_path, tiny_bmp());
  ASSERT_TRUE(call("copy_image_to_clipboard", {{"path", bmp_path}}).ok);
  EXPECT_EQ(read_file(m_fake + "/copy.args"), "--type image/png\n");
  const std::string written = read_file(m_fake + "/copy.in");
  EXPECT_EQ(written.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  {
    auto own = lock_own_write_key();
    EXPECT_EQ(own->last_image_key, hash_clipboard_content("img", 0, 0, written));
  }

  const std::string shelved = std::filesystem::canonical(file("a b.txt")).string();
  ASSERT_TRUE(call("add_shelf_item", {{"path", shelved}}).ok);
  ASSERT_TRUE(call("copy_file_to_clipboard", {{"path", shelved}}).ok);
  EXPECT_EQ(read_file(m_fake + "/copy.args"), "--type text/uri-list\n");
  // The path contains a space, so the expected URI comes from file_uri_from_path, followed by
  // CRLF.
  EXPECT_EQ(read_file(m_fake + "/copy.in"), file_uri_from_path(shelved) + "\r\n");
}

TEST_F(WaylandTest, FailedOrInactiveWlCopyFallsBackToGtk) {
  // wl-copy now exits 1. The copy still succeeds, and the X11 peer sees it, so GTK took over.
  write_file(m_fake + "/copy.status", "1");
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "via gtk"}}).ok);
  EXPECT_EQ(peer_read(), "via gtk");

  // Removing copy.args first makes its absence afterwards prove that wl-copy was not started.
  std::filesystem::remove(m_fake + "/copy.args");
  watcher_flags().wayland_watch_active = false;
  ASSERT_TRUE(call("copy_to_clipboard", {{"text", "not tried"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(m_fake + "/copy.args"));
  EXPECT_EQ(peer_read(), "not tried");
}

// The fake prints two lines in watch mode and then sleeps, so the notifier stays up until it is
// stopped.
TEST_F(WaylandTest, NotifierSignalsChangesAndStopsOnce) {
  watcher_flags().wayland_watch_active = false;
  watcher_flags().clipboard_changed = false;
  std::jthread notifier([](std::stop_token stop) { run_wl_paste_watcher(stop); });
  // The first line marks the notifier live, then flags the change.
  ASSERT_TRUE(peloryx::testing::eventually(
      [] {
        return watcher_flags().wayland_watch_active.load() &&
               watcher_flags().clipboard_changed.load();
      },
      std::chrono::seconds(10)));
  EXPECT_NE(watcher_flags().watcher_pid.load(), 0u);
  // Records the exact command line the notifier runs.
  EXPECT_EQ(log(), "--watch wc -c\n");
  stop_clipboard_watcher();
  // Calling stop a second time must be harmless.
  stop_clipboard_watcher();  // nothing left to stop
  notifier.join();
  EXPECT_FALSE(watcher_flags().wayland_watch_active.load());
  // After join, both the active flag and the stored pid are cleared.
  EXPECT_EQ(watcher_flags().watcher_pid.load(), 0u);
}

TEST_F(WaylandTest, NotifierThatCannotStartSetsNothing) {
  watcher_flags().wayland_watch_active = false;
  // An empty directory as PATH means wl-paste cannot be found at all.
  ScopedEnv path("PATH", m_home.root() + "/empty");
  run_wl_paste_watcher();
  run_wl_paste_supervisor(std::stop_token{});  // gives up at once, no restarts
  EXPECT_FALSE(watcher_flags().wayland_watch_active.load());
  EXPECT_EQ(watcher_flags().watcher_pid.load(), 0u);
}

// The process that wrote to the pipe has ended while a child of it keeps
// the pipe open: the stored pid must not outlive our claim on it.
TEST_F(WaylandTest, NotifierPidIsClearedWhenItsProcessEndsEvenIfItsOutputStaysOpen) {
  // watch.hold makes the fake start a background sleep that inherits its output, with that sleep's
  // pid written to holder.pid.
  write_file(m_fake + "/watch.hold", "");
  // Ends the holder on every path, including a failed ASSERT, so no sleep outlives the test.
  struct Holder {
    std::string file;
    void end() {
      std::ifstream in(file);
      int pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    ~Holder() { end(); }
  } holder{m_fake + "/holder.pid"};
  watcher_flags().wayland_watch_active = false;
  std::jthread notifier([](std::stop_token stop) { run_wl_paste_watcher(stop); });
  // Waits for holder.pid too, so the output is held open before the notifier is killed.
  ASSERT_TRUE(peloryx::testing::eventually(
      [&] {
        return watcher_flags().wayland_watch_active.load() &&
               std::filesystem::exists(m_fake + "/holder.pid");
      },
      std::chrono::seconds(10)));
  const uint32_t pid = watcher_flags().watcher_pid.load();
  ASSERT_NE(pid, 0u);
  // Kills only the notifier itself; its pipe stays open through the holder.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  bool stranger = false;
  const bool cleared = peloryx::testing::eventually(
      [&] {
        const uint32_t stored = watcher_flags().watcher_pid.load();
        // Still stored after the look: it named the process at that moment.
        if (stored != 0 && parent_of(stored) != ::getpid() &&
            watcher_flags().watcher_pid.load() == stored)
          stranger = true;
        return stored == 0;
      },
      std::chrono::seconds(10));
  // Ends the holder before the checks, while they still report the outcome.
  holder.end();
  EXPECT_TRUE(cleared);
  EXPECT_FALSE(stranger) << "the stored pid named a process that was no longer ours";
  EXPECT_FALSE(watcher_flags().wayland_watch_active.load());
}

TEST_F(WaylandTest, NotifierThatKeepsEndingIsRestartedWithGrowingDelays) {
  // With watch.exit, the fake prints one line and ends, so each start fails and is restarted.
  write_file(m_fake + "/watch.exit", "");
  watcher_flags().wayland_watch_active = false;
  auto starts = [&] {
    std::vector<int64_t> times;
    std::ifstream in(m_fake + "/watch.starts");
    for (int64_t t = 0; in >> t;) times.push_back(t);
    return times;
  };
  std::jthread supervisor([](std::stop_token stop) {
    run_wl_paste_supervisor(
        stop, NotifierBackoff{std::chrono::milliseconds(100), std::chrono::milliseconds(400),
                              std::chrono::seconds(60)});
  });
  ASSERT_TRUE(
      peloryx::testing::eventually([&] { return starts().size() >= 5; }, std::chrono::seconds(30)));
  supervisor.request_stop();
  supervisor.join();
  const auto times = starts();
  // Gaps double from the 100 ms start and are capped at 400 ms: 100, 200, 400, 400.
  const int64_t least_ms[] = {100, 200, 400, 400};
  for (size_t i = 0; i < 4; ++i) {
    // Times are nanoseconds from date +%s%N. Integer division truncates, so a 199.9 ms gap counts
    // as 199 and fails.
    EXPECT_GE((times[i + 1] - times[i]) / 1'000'000, least_ms[i]) << "restart " << i + 1;
  }
}

// While the notifier is down the loop reads through GTK again, polling.
TEST_F(WaylandTest, ChangesAreSeenThroughGtkWhileTheNotifierIsDown) {
  watcher_flags().wayland_watch_active = false;
  // Every backoff value is 60 seconds, so a stopped notifier is not restarted while the test runs.
  RunningWatcher watcher(
      start_watcher_threads(db(), fast_timing(),
                            NotifierBackoff{std::chrono::seconds(60), std::chrono::seconds(60),
                                            std::chrono::seconds(60)}));
  ASSERT_TRUE(peloryx::testing::pump_until(
      [] { return watcher_flags().wayland_watch_active.load(); }, 10000));
  // The read at start notes what it finds without storing it: it must have
  // taken the change before the copy below comes.
  ASSERT_TRUE(peloryx::testing::pump_until([] { return !watcher_flags().clipboard_changed.load(); },
                                           60000));
  // Stopping the notifier puts the loop back on GTK polling, which must still pick up the X11
  // write below.
  stop_clipboard_watcher();
  ASSERT_TRUE(peloryx::testing::pump_until(
      [] { return !watcher_flags().wayland_watch_active.load(); }, 10000));
  peer_write("seen while the notifier is down");
  EXPECT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 10000));
}

}  // namespace
}  // namespace peloryx::clipboard::test
