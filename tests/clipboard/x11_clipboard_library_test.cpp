// The clipboard library on X11, the route behind GTK: reads and text copies
// that still work while the GUI thread is busy, against a private Xvfb with
// xclip as the other program.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/wayland_tools.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "clipboard_rig.hpp"
#include "slow_incr_owner.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using X11ClipboardLibraryTest = GuiClipboardTest;

const std::chrono::milliseconds kLibrarySilence = X11ClipboardLimits{}.silence;
// Long enough for the GTK deadline and a library read on a loaded machine;
// a held GUI thread is released as soon as the work is done.
constexpr std::chrono::milliseconds kHold = 10s;

// Runs `fn` on another thread while this thread, the GUI thread, is held:
// the GTK loop does not run until `fn` is done or `hold` has passed, then
// runs until it is done. Answers fn's result and whether it came while the
// loop was still held.
template <typename F>
auto with_gui_held(F fn, std::chrono::milliseconds hold = kHold) {
  auto future = std::async(std::launch::async, std::move(fn));
  const bool while_held = future.wait_for(hold) == std::future_status::ready;
  peloryx::testing::pump_until([&] { return future.wait_for(0s) == std::future_status::ready; },
                               60000);
  return std::make_pair(future.get(), while_held);
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    names.push_back(peloryx::testing::read_file(entry.path().string() + "/comm"));
  }
  return names;
}

// The real library, counting the texts its reads answered.
class CountingLibrary : public ClipboardLibrary {
 public:
  using Seen = std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>>;
  CountingLibrary(std::unique_ptr<ClipboardLibrary> inner, Seen seen)
      : m_inner(std::move(inner)), m_seen(std::move(seen)) {}
  LibraryResult<std::vector<std::string>> get_files() override { return m_inner->get_files(); }
  LibraryResult<RgbaImage> get_image() override { return m_inner->get_image(); }
  LibraryResult<std::string> get_text() override {
    auto text = m_inner->get_text();
    if (auto* t = std::get_if<std::string>(&text)) {
      std::lock_guard lock(m_seen->first);
      m_seen->second.push_back(*t);
    }
    return text;
  }
  std::optional<LibraryError> set_text(const std::string& text) override {
    return m_inner->set_text(text);
  }

 private:
  std::unique_ptr<ClipboardLibrary> m_inner;
  Seen m_seen;
};

// Lets a peer run only a few milliseconds at a time, as a program gets the
// CPU on a saturated machine, until the scope ends.
class Throttled {
 public:
  explicit Throttled(peloryx::testing::CapturedProcess& peer)
      : m_thread([&peer](std::stop_token stop) {
          while (!stop.stop_requested()) {
            peer.signal(SIGCONT);
            std::this_thread::sleep_for(5ms);
            peer.signal(SIGSTOP);
            std::this_thread::sleep_for(200ms);
          }
          peer.signal(SIGCONT);
        }) {}

 private:
  std::jthread m_thread;
};

TEST_F(X11ClipboardLibraryTest, ReadsTextFilesAndImagesWhileTheGuiThreadIsHeld) {
  const std::string doc = canonical(file("docs/a b.txt"));
  std::string rgba;
  for (int i = 0; i < 4 * 3; ++i) rgba += std::string("\x33\x66\x99\xff", 4);
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  const std::vector<Case> cases{
      {"text", "  teks dari program lain \n", "UTF8_STRING"},
      {"files", "file://" + home() + "/docs/a%20b.txt\r\nfile://" + home() + "/gone\r\n",
       "text/uri-list"},
      {"image", make_png(4, 3, 0x336699ff), "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_write(c.bytes, c.type);
    const auto started = Clock::now();
    auto [snapshot, while_held] = with_gui_held([] { return read_clipboard(std::nullopt); });
    const auto waited = Clock::now() - started;
    EXPECT_TRUE(while_held) << "answered only once the GUI thread ran";
    EXPECT_LT(waited, kGtkReadLimit + kLibrarySilence);
    const std::string name = c.name;
    if (name == "text") {
      EXPECT_EQ(snapshot.text, c.bytes);
      EXPECT_TRUE(snapshot.files.empty());
      EXPECT_FALSE(snapshot.image);
    } else if (name == "files") {
      EXPECT_EQ(snapshot.files, std::vector<std::string>{doc});
      EXPECT_FALSE(snapshot.text);
    } else {
      ASSERT_TRUE(snapshot.image);
      EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Rgba);
      EXPECT_EQ(snapshot.image->width, 4u);
      EXPECT_EQ(snapshot.image->height, 3u);
      EXPECT_EQ(snapshot.image->bytes, rgba);
      EXPECT_EQ(snapshot.image->key, hash_clipboard_content("img", 4, 3, rgba));
    }
  }
}

TEST_F(X11ClipboardLibraryTest, CopyFallsThroughToTheLibraryWhileTheGuiThreadIsHeld) {
  std::string large;
  while (large.size() < 2 * 1024 * 1024)
    large += "baris ke-" + std::to_string(large.size()) + " é\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases{{"short", "  disalin lewat pustaka\n"}, {"2 MB, in parts", large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [result, while_held] = with_gui_held([&] {
      return m_table->invoke_sync("copy_to_clipboard", {{"text", c.text}});
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.value, nullptr);
    EXPECT_TRUE(while_held) << "answered only once the GUI thread ran";
    EXPECT_TRUE(text_noted(std::string(util::trim_unicode_whitespace(c.text))));
    EXPECT_EQ(peer_read("UTF8_STRING"), c.text);
  }
  // What the owner offers, in the forms other programs ask for.
  EXPECT_EQ(peer_read("TEXT"), large);
  const std::string targets = peer_read("TARGETS");
  for (const char* target : {"TARGETS", "UTF8_STRING", "STRING", "TEXT"}) {
    EXPECT_NE(targets.find(target), std::string::npos) << target << " missing in " << targets;
  }
  EXPECT_EQ(peer_read("image/png"), "<failed>");  // refused: not held
  auto again = with_gui_held([&] {
    return m_table->invoke_sync("copy_to_clipboard", {{"text", "Größe: 5 µm ✓"}});
  });
  ASSERT_TRUE(again.first.ok) << again.first.error;
  EXPECT_EQ(peer_read("STRING"),
            "Gr\xf6\xdf"
            "e: 5 \xb5m ?");  // ISO 8859-1
  EXPECT_EQ(peer_read("UTF8_STRING"), "Größe: 5 µm ✓");
}

TEST_F(X11ClipboardLibraryTest, MuteOwnerGivesAnEmptySnapshotWithinTheLimits) {
  peer_write("awal");
  auto warm = with_gui_held([] { return read_clipboard(std::nullopt); });
  ASSERT_EQ(warm.first.text, "awal");  // the library's handle exists now
  ASSERT_EQ(off_gui([] { return read_clipboard(std::nullopt); }).text, "awal");

  SlowIncrOwner owner(
      "UTF8_STRING", "beku", 1, [n = uint64_t{0}]() mutable { return ++n; }, true);
  ASSERT_TRUE(owner.owns());
  const size_t threads = thread_names().size();
  auto snapshot = read_from_held_owner(owner);
  owner.let_go();
  EXPECT_FALSE(snapshot.text);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_FALSE(snapshot.image);
  EXPECT_TRUE(peloryx::testing::eventually([&] { return thread_names().size() <= threads; }, 60s))
      << "threads before: " << threads << ", now: " << thread_names().size();
  const auto names = thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "clip-x11\n"), 1);

  // Once it answers again, so does the library.
  auto thawed = with_gui_held([] { return read_clipboard(std::nullopt); });
  EXPECT_TRUE(thawed.second);
  EXPECT_EQ(thawed.first.text, "beku");
}

TEST_F(X11ClipboardLibraryTest, OwnTextWrittenThroughTheLibraryIsNotStoredAgain) {
  auto seen = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  set_clipboard_library_factory([seen]() -> LibraryResult<std::unique_ptr<ClipboardLibrary>> {
    auto made = create_x11_clipboard();
    if (auto* error = std::get_if<LibraryError>(&made)) return *error;
    return std::unique_ptr<ClipboardLibrary>(
        std::make_unique<CountingLibrary>(std::move(std::get<0>(made)), seen));
  });
  struct ResetFactory {
    ~ResetFactory() { set_clipboard_library_factory(nullptr); }
  } reset_factory;
  auto library_read = [&](const std::string& text) {
    std::lock_guard lock(seen->first);
    return std::count(seen->second.begin(), seen->second.end(), text) > 0;
  };

  peer_write("awal");
  RunningWatcher watcher(db(), fast_timing());
  ASSERT_TRUE(peloryx::testing::pump_until([] { return text_noted("awal"); }, 10000));

  // GUI thread held: the copy and the watcher's next look both go through
  // the library, which reads back its own text.
  auto copy = std::async(std::launch::async, [&] {
    return m_table->invoke_sync("copy_to_clipboard", {{"text", "ditulis oleh kami"}});
  });
  EXPECT_TRUE(peloryx::testing::eventually([&] { return library_read("ditulis oleh kami"); }, 30s));
  peloryx::testing::pump_until([&] { return copy.wait_for(0s) == std::future_status::ready; },
                               30000);
  auto copied = copy.get();
  ASSERT_TRUE(copied.ok) << copied.error;

  // A later copy by another program is stored: everything before it has
  // been looked at.
  peer_write("dari program lain");
  ASSERT_TRUE(peloryx::testing::pump_until(
      [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 20000));
  EXPECT_EQ(m_sink->of("pelora-clipboard-new")[0]["textContent"], "dari program lain");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
}

// A large picture whose owner gets little CPU: its transfer in parts takes
// many seconds, each part well within the wait. The read takes the time the
// transfer needs, and the picture is stored.
TEST_F(X11ClipboardLibraryTest, LargeSixteenBitImageFromASlowOwnerIsStored) {
  const std::string png = make_png16(3000, 2000, true);
  ASSERT_GT(png.size(), 24u * 1024 * 1024);
  ASSERT_LT(png.size(), kMaxClipboardImageBytes);
  peer_write("awal");
  // Reads only after a change signal, as with the owner-change hook.
  watcher_flags().gtk_hook_connected = true;
  watcher_flags().clipboard_changed = false;
  RunningWatcher watcher(db(), fast_timing());
  ASSERT_TRUE(peloryx::testing::pump_until([] { return text_noted("awal"); }, 10000));
  peer_write(png, "image/png");

  {
    Throttled slow(*m_peers.back());
    flag_clipboard_changed();
    EXPECT_TRUE(peloryx::testing::pump_until(
        [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 120000))
        << "the picture was never stored";
  }
  ASSERT_FALSE(m_sink->of("pelora-clipboard-new").empty());
  const Json item = m_sink->of("pelora-clipboard-new")[0];
  EXPECT_EQ(item["kind"], "image");
  EXPECT_EQ(stored_picture_size(item), "3000x2000");
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE kind = 'image'"), 1);
}

// A copy whose owner sends its parts more slowly than one read waits: each
// part comes only after the watcher has given up a read and begun the next.
// The transfer still arriving is taken up by the next read, not asked for
// again (which would make the owner drop it and start over), and the copy is
// stored once its last part is in.
TEST_F(X11ClipboardLibraryTest, ASlowCopyInPartsIsTakenUpByTheNextReadsAndStored) {
  set_clipboard_library_factory([] {
    X11ClipboardLimits limits;
    limits.silence = 1000ms;  // the time of a read; the owner is slower
    return create_x11_clipboard(limits);
  });
  auto fresh_handle = [] {
    std::lock_guard lock(shared_clipboard().mutex);
    shared_clipboard().handle.reset();
  };
  struct ResetFactory {
    std::function<void()> fresh_handle;
    ~ResetFactory() {
      set_clipboard_library_factory(nullptr);
      fresh_handle();
    }
  } reset_factory{fresh_handle};

  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "baris " + std::to_string(i) + " dari salinan\n";
  struct Case {
    const char* what;
    std::string type;
    std::string bytes;
    const char* kind;
    // GTK asks for text itself, once the targets are in, and gives up
    // before the library reads it: that one transfer may be dropped, none
    // after it.
    int most_dropped;
  };
  const Case cases[] = {
      {"picture", "image/png", make_png(40, 30, 0x336699ff), "image", 0},
      {"text", "UTF8_STRING", text, "text", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_handle();
    m_sink->clear();
    peer_write(std::string("awal ") + c.what);
    RunningWatcher watcher(db(), fast_timing());
    ASSERT_TRUE(peloryx::testing::pump_until(
        [&] { return text_noted(std::string("awal ") + c.what); }, 20000));

    SlowIncrOwner owner(c.type, c.bytes, 8, [] { return clipboard_reads_begun(); });
    ASSERT_TRUE(owner.owns());
    EXPECT_TRUE(peloryx::testing::pump_until(
        [&] { return !m_sink->of("pelora-clipboard-new").empty(); }, 90000))
        << "not stored; transfers begun " << owner.transfers_begun() << ", dropped "
        << owner.transfers_dropped();
    ASSERT_EQ(m_sink->of("pelora-clipboard-new").size(), 1u);
    const Json item = m_sink->of("pelora-clipboard-new")[0];
    EXPECT_EQ(item["kind"], c.kind);
    if (std::string(c.kind) == "image") {
      EXPECT_EQ(stored_picture_size(item), "40x30");
    } else {
      EXPECT_EQ(item["textContent"], std::string(util::trim_unicode_whitespace(c.bytes)));
    }
    EXPECT_EQ(owner.transfers_completed(), 1);
    EXPECT_LE(owner.transfers_dropped(), c.most_dropped);
    m_peers.clear();
  }
}

}  // namespace
}  // namespace peloryx::clipboard::test
