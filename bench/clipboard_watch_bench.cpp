// Costs of one watcher read's processing and of the reader's image and file
// list decoding.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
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

}  // namespace
