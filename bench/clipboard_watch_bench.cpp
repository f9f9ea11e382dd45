// Costs of one watcher read's processing and of the reader's image and file
// list decoding, and the watcher loop's cost at rest.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/watcher.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"

namespace {

using namespace peloryx;

struct BenchHome {
  std::string root;
  core::DbHandle db;

  BenchHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "peloryx-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    auto opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
    db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  }
  ~BenchHome() { std::filesystem::remove_all(root); }
};

BenchHome& home() {
  static BenchHome h;
  return h;
}

// The common tick: the clipboard still holds what was already seen.
void BM_ProcessSeenText(benchmark::State& state) {
  clipboard::ClipboardSnapshot snapshot;
  snapshot.text = std::string(2000, 'a');
  clipboard::process_clipboard_snapshot(home().db, snapshot, true);
  for (auto _ : state) clipboard::process_clipboard_snapshot(home().db, snapshot, false);
}
BENCHMARK(BM_ProcessSeenText);

// A new text each time: key, history row with prune, event.
void BM_ProcessNewText(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    clipboard::ClipboardSnapshot snapshot;
    snapshot.text = "copied text number " + std::to_string(n++);
    clipboard::process_clipboard_snapshot(home().db, std::move(snapshot), false);
  }
}
BENCHMARK(BM_ProcessNewText);

// A full-HD 24-bit BMP from wl-paste, decoded and encoded as PNG.
void BM_DecodeBmpFullHd(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080, row = w * 3;
  auto le32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string bmp = "BM" + le32(54 + row * h) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) +
                    le16(1) + le16(24) + le32(0) + le32(row * h) + le32(2835) + le32(2835) +
                    le32(0) + le32(0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) bmp += {char(x), char(y), char(x ^ y)};
  }
  for (auto _ : state) benchmark::DoNotOptimize(clipboard::decode_clipboard_image(bmp));
}
BENCHMARK(BM_DecodeBmpFullHd)->Unit(benchmark::kMillisecond);

// A copied selection of 200 files from a file manager.
void BM_ParseFileList200(benchmark::State& state) {
  std::string list = "copy\n";
  for (int i = 0; i < 200; ++i) {
    const std::string path = home().root + "/f" + std::to_string(i);
    std::ofstream(path) << "x";
    list += "file://" + path + "\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(clipboard::parse_file_list(list));
}
BENCHMARK(BM_ParseFileList200)->Unit(benchmark::kMicrosecond);

// --- at rest -------------------------------------------------------------

struct ThreadUsage {
  double cpu_ns = 0;    // time on a CPU (schedstat)
  double switches = 0;  // voluntary and involuntary context switches
};

ThreadUsage usage_of(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  ThreadUsage usage;
  std::ifstream(task + "/schedstat") >> usage.cpu_ns;
  std::ifstream status(task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      usage.switches += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return usage;
}

// Runs `body` on a thread of its own and measures that thread alone over a
// window that starts after `settle`: CPU microseconds and wake-ups per
// second of wall time.
void measure_thread_at_rest(benchmark::State& state,
                            const std::function<void(std::stop_token)>& body,
                            std::chrono::milliseconds settle) {
  const auto window = std::chrono::seconds(20);
  for (auto _ : state) {
    std::atomic<pid_t> tid{0};
    std::jthread thread([&](std::stop_token stop) {
      tid = ::gettid();
      body(stop);
    });
    while (tid.load() == 0) std::this_thread::yield();
    std::this_thread::sleep_for(settle);
    const ThreadUsage before = usage_of(tid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const ThreadUsage after = usage_of(tid);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    thread.request_stop();
    thread.join();
    state.SetIterationTime(seconds);
    state.counters["cpu_us_per_s"] = (after.cpu_ns - before.cpu_ns) / 1000.0 / seconds;
    state.counters["wakeups_per_s"] = (after.switches - before.switches) / seconds;
  }
}

// Reference: a thread that keeps a 200 ms beat by sleeping between beats,
// the least a polling loop with that beat costs.
void BM_RestReferenceBeat(benchmark::State& state) {
  measure_thread_at_rest(
      state,
      [](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; }) &&
               !stop.stop_requested()) {
        }
      },
      std::chrono::milliseconds(500));
}
BENCHMARK(BM_RestReferenceBeat)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The watcher loop at rest with a change source live (the owner-change hook
// under X11, the notifier under Wayland) and nothing copied. Its reads go
// to wl-paste, which answers at once without a compositor.
void BM_WatcherLoopAtRest(benchmark::State& state) {
  ::unsetenv("WAYLAND_DISPLAY");
  clipboard::WatcherFlags& flags = clipboard::watcher_flags();
  flags.wayland_watch_active = true;
  flags.gtk_hook_connected = true;
  measure_thread_at_rest(
      state, [](std::stop_token stop) { clipboard::run_clipboard_watcher(home().db, stop); },
      std::chrono::seconds(6));
  flags.wayland_watch_active = false;
  flags.gtk_hook_connected = false;
}
BENCHMARK(BM_WatcherLoopAtRest)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
