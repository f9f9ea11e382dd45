#pragma once
// The real X11 clipboard for a test: a private Xvfb, GTK on the test's own
// thread (the GUI thread), xclip peers, a recording event sink, and helpers
// that run blocking work off the GUI thread while pumping its loop.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/clipboard_records.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "clipboard/x11_clipboard.hpp"
#include "core/events.hpp"
#include "fixture.hpp"
#include "slow_incr_owner.hpp"
#include "shell/gui_harness.hpp"
#include "util/gui_thread.hpp"
#include "support/captured_process.hpp"
#include "support/recording_sink.hpp"
#include "util/process_runner.hpp"

namespace peloryx::clipboard::test {

using RecordingSink = peloryx::testing::RecordingSink;

// Puts the process-wide clipboard records back to their start values, the
// shared library handle among them: one an earlier test left, with a
// transfer it gave up on, would take this test's reads.
inline void reset_clipboard_records() {
  std::unique_ptr<ClipboardLibrary> left;
  {
    SharedClipboard& shared = shared_clipboard();
    std::lock_guard lock(shared.mutex);
    left = std::move(shared.handle);
  }
  auto own = lock_own_write_key();
  *own = OwnWriteKey{};
  WatcherFlags& flags = watcher_flags();
  flags.clipboard_changed = true;
  flags.watcher_pid = 0;
  flags.wayland_watch_active = false;
  flags.gtk_hook_connected = false;
}

// The parent of `pid` per /proc, or -1 when no such process (not even a
// zombie) exists.
inline int parent_of(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int ppid = -1;
  std::istringstream rest(line.substr(close + 1));
  rest >> state >> ppid;
  return ppid;
}

// Watcher threads that are stopped and joined when the scope ends, also
// when a failed assertion leaves it early. The join pumps the GUI loop,
// which a read of theirs may be waiting for.
class RunningWatcher {
 public:
  explicit RunningWatcher(WatcherThreads threads) : m_threads(std::move(threads)) {}
  // Only the loop, as the tests drive the notifier themselves.
  RunningWatcher(const core::DbHandle& db, WatcherTiming timing)
      : m_threads{{}, std::jthread([db, timing](std::stop_token stop) {
                    run_clipboard_watcher(db, stop, timing);
                  })} {}
  ~RunningWatcher() { stop(); }
  RunningWatcher(const RunningWatcher&) = delete;
  RunningWatcher& operator=(const RunningWatcher&) = delete;

  void stop() {
    m_threads.loop.request_stop();
    m_threads.notifier.request_stop();
    auto joined = std::async(std::launch::async, [this] {
      if (m_threads.loop.joinable()) m_threads.loop.join();
      if (m_threads.notifier.joinable()) m_threads.notifier.join();
    });
    peloryx::testing::pump_until(
        [&] { return joined.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        60000);
    joined.get();
  }

 private:
  WatcherThreads m_threads;
};

// Pumps the GUI loop until the watcher has done a read that began from now
// on. Each step flags a change, so that a read comes even while a change
// source is live; reads follow each other, so one is done once the next
// has begun.
inline bool pump_until_watcher_read(int timeout_ms = 20000) {
  const uint64_t begun = clipboard_reads_begun();
  for (uint64_t step = 1; step <= 2; ++step) {
    flag_clipboard_changed();
    if (!peloryx::testing::pump_until([&] { return clipboard_reads_begun() >= begun + step; },
                                      timeout_ms)) {
      return false;
    }
  }
  return true;
}

// Fast beats for tests.
inline WatcherTiming fast_timing() {
  return WatcherTiming{std::chrono::milliseconds(20), std::chrono::milliseconds(20), 3};
}

// A store fixture with a recording sink; no display.
class ClipboardTest : public StoreTest {
 protected:
  ClipboardTest() : m_sink(std::make_shared<RecordingSink>()) {
    reset_clipboard_records();
    core::set_event_sink(m_sink);
  }
  ~ClipboardTest() override { core::set_event_sink(nullptr); }

  std::string file(const std::string& name, const std::string& content = "x") {
    const std::string path = home() + "/" + name;
    peloryx::testing::write_file(path, content);
    return path;
  }

  std::shared_ptr<RecordingSink> m_sink;
};

// Adds the display: this thread is the GUI thread.
class GuiClipboardTest : public ClipboardTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peloryx::testing::PrivateDisplay::ensure()) << "Xvfb did not start";
    util::set_gui_thread();
    ::unsetenv("WAYLAND_DISPLAY");
  }
  void TearDown() override { m_peers.clear(); }

  // Runs `fn` on another thread, pumping the GUI loop until it ends.
  template <typename F>
  auto off_gui(F fn, int timeout_ms = 20000) -> decltype(fn()) {
    auto future = std::async(std::launch::async, std::move(fn));
    const bool done = peloryx::testing::pump_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        timeout_ms);
    if (!done) ADD_FAILURE() << "background work did not finish";
    return future.get();
  }

  core::CommandResult call(const char* name, Json args = Json::object()) {
    return off_gui([&] { return m_table->invoke_sync(name, std::move(args)); });
  }

  // Makes xclip own the clipboard with `bytes` as `type` until the next
  // owner or the end of the test. With `pump` false our GUI loop is not
  // run meanwhile, so no owner-change reaches it yet.
  void peer_write(const std::string& bytes, const std::string& type = "UTF8_STRING",
                  bool pump = true) {
    const std::string path = m_home.root() + "/peer" + std::to_string(m_peers.size());
    peloryx::testing::write_file(path, bytes);
    m_peers.push_back(std::make_unique<peloryx::testing::CapturedProcess>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", path}));
    // Owned once a peer read answers the bytes. A picture of tens of
    // megabytes passes between the two xclips in many pieces: on a busy
    // machine one read of it took longer than 4 s, and all of them longer
    // than 10 s.
    constexpr std::chrono::milliseconds kWholeRead(30000);
    const bool owned = pump ? peloryx::testing::pump_until(
                                  [&] { return peer_read_now(type, kWholeRead) == bytes; }, 90000)
                            : peloryx::testing::eventually(
                                  [&] { return run_xclip_out(type, kWholeRead) == bytes; },
                                  std::chrono::seconds(90));
    ASSERT_TRUE(owned) << "xclip did not take the clipboard";
  }

  // Reads the clipboard as another program does, pumping our loop meanwhile.
  std::string peer_read(const std::string& type = "UTF8_STRING") {
    return off_gui([type] { return run_xclip_out(type); });
  }

  // Reads while `owner` is held: one wait for GTK, then one for the
  // clipboard library, not one per part. The owner sees each wait as one
  // request; the library's comes once GTK's time is up, and the read ends
  // one library wait after it. The bounds leave a whole limit for the few
  // steps between, which only a wait too many or too long uses up.
  ClipboardSnapshot read_from_held_owner(const SlowIncrOwner& owner) {
    const auto started = std::chrono::steady_clock::now();
    auto snapshot = off_gui([] { return read_clipboard(std::nullopt); });
    const auto ended = std::chrono::steady_clock::now();
    const auto requests = owner.requests();
    std::set<xcb_window_t> requestors;
    for (const auto& request : requests) requestors.insert(request.requestor);
    EXPECT_EQ(requests.size(), 2u) << "the owner was asked " << requests.size() << " times";
    EXPECT_EQ(requestors.size(), 2u);
    if (!requests.empty()) {
      const auto last = requests.back().at;
      EXPECT_GE(last - started, kGtkReadLimit);
      EXPECT_LT(last - started, 2 * kGtkReadLimit);
      EXPECT_LT(ended - last, 2 * X11ClipboardLimits{}.silence);
    }
    return snapshot;
  }

  std::string peer_read_now(const std::string& type,
                            std::chrono::milliseconds limit = std::chrono::milliseconds(4000)) {
    auto future =
        std::async(std::launch::async, [type, limit] { return run_xclip_out(type, limit); });
    peloryx::testing::pump_until(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        static_cast<int>(limit.count()) + 1000);
    return future.get();
  }

  static std::string run_xclip_out(
      const std::string& type, std::chrono::milliseconds limit = std::chrono::milliseconds(4000)) {
    util::ProcessOptions options;
    options.timeout = limit;
    options.max_output_bytes = 64 * 1024 * 1024;
    auto result = util::system_process_runner().run(
        {"xclip", "-o", "-selection", "clipboard", "-t", type}, options);
    return result.succeeded() ? result.out : std::string("<failed>");
  }

  std::vector<std::unique_ptr<peloryx::testing::CapturedProcess>> m_peers;
};

// Whether `text` is what the program last knows to be on the clipboard.
inline bool text_noted(const std::string& text) {
  auto own = lock_own_write_key();
  return own->last_text_key == hash_clipboard_content("txt", 0, 0, text);
}

// A 16-bit RGB PNG of smooth gradients, as photo tools export them. With
// `noisy`, sensor noise in the low bits and no filters: it hardly
// compresses.
inline std::string make_png16(uint32_t width, uint32_t height, bool noisy = false) {
  uint32_t seed = 12345;
  auto noise = [&seed, noisy]() -> uint32_t {
    if (!noisy) return 0;
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 16) & 0x0F;
  };
  const uint32_t top = noisy ? 65520 : 65535;
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      +[](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  if (noisy) png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  std::vector<unsigned char> row(width * 6);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t channels[3] = {x * top / width + noise(), y * top / height + noise(),
                                    (x + y) * top / (width + height) + noise()};
      for (int c = 0; c < 3; ++c) {
        row[x * 6 + c * 2] = static_cast<unsigned char>(channels[c] >> 8);
        row[x * 6 + c * 2 + 1] = static_cast<unsigned char>(channels[c]);
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// "WIDTHxHEIGHT" of the picture file a stored clipboard item names, or why
// it cannot be read.
inline std::string stored_picture_size(const Json& item) {
  GError* error = nullptr;
  GdkPixbuf* stored =
      gdk_pixbuf_new_from_file(item["textContent"].get<std::string>().c_str(), &error);
  if (!stored) {
    const std::string why = std::string("unreadable: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    return why;
  }
  const std::string size = std::to_string(gdk_pixbuf_get_width(stored)) + "x" +
                           std::to_string(gdk_pixbuf_get_height(stored));
  g_object_unref(stored);
  return size;
}

// A PNG made by GDK-Pixbuf (RGBA, one colour).
inline std::string make_png(int width = 2, int height = 2, guint32 fill = 0xff0000ff) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, fill);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string bytes(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return bytes;
}

}  // namespace peloryx::clipboard::test
