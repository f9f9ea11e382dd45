// Costs of the clipboard history and the shelf guard on a real database
// file with a full-sized table.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "clipboard/content_key.hpp"
#include "clipboard/history_store.hpp"
#include "clipboard/module.hpp"
#include "clipboard/shelf_access.hpp"
#include "clipboard/shelf_store.hpp"
#include "core/command_table.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "core/services.hpp"

namespace {

using namespace peloryx;

// A private home with the application database; removed at exit.
struct BenchHome {
  std::string root;
  std::shared_ptr<core::AppState> state;
  core::Services services;
  std::unique_ptr<core::CommandTable> table;

  BenchHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "peloryx-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/.local/share").c_str(), 1);
    auto opened = core::open_app_database(core::get_data_dir() + "/peloryx.db");
    state = std::make_shared<core::AppState>();
    state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
    table = std::make_unique<core::CommandTable>(state, 1, 1);
    core::Registry registry{*table, services};
    clipboard::install(registry);
  }
  ~BenchHome() {
    table->shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Up to `rows` history rows (pins lift the cap) with a few images.
  void fill_history(int rows) {
    auto db = state->db->lock();
    core::in_transaction(*db, [&] {
      auto stmt = db->prepare(
          "INSERT INTO clipboard_items (kind, text_content, hash, pinned, created_at) VALUES (?1, "
          "?2, ?3, 1, ?4)");
      for (int i = 0; i < rows; ++i) {
        stmt.reset();
        const std::string text = "clipboard entry number " + std::to_string(i);
        stmt.bind(1, "text")
            .bind(2, text)
            .bind(3, clipboard::hash_clipboard_text(text))
            .bind(4, int64_t{i});
        stmt.run();
      }
    });
  }
};

// 10,000 rows: 9,800 pinned (never pruned) plus 200 unpinned, so every
// insert also runs a real prune over a full table.
void BM_InsertClipboardText(benchmark::State& state) {
  BenchHome h;
  h.fill_history(9'800);
  for (int i = 0; i < 200; ++i)
    clipboard::insert_clipboard_text(*h.state->db->lock(), "seed " + std::to_string(i));
  int64_t n = 0;
  for (auto _ : state) {
    auto db = h.state->db->lock();
    benchmark::DoNotOptimize(
        clipboard::insert_clipboard_text(*db, "new clipboard text " + std::to_string(n++)));
  }
}
BENCHMARK(BM_InsertClipboardText)->Unit(benchmark::kMicrosecond);

void BM_GetClipboardItems(benchmark::State& state) {
  BenchHome h;
  h.fill_history(10'000);
  for (auto _ : state) {
    auto result = h.table->invoke_sync("get_clipboard_items", Json::object());
    if (!result.ok || result.value.size() != 50) state.SkipWithError("unexpected answer");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_GetClipboardItems)->Unit(benchmark::kMicrosecond);

// The guard for a path in the pictures folder (no database) and for a
// shelf entry or a refused path among `rows` shelf rows.
void BM_CheckShelfAccess(benchmark::State& state) {
  BenchHome h;
  const int rows = static_cast<int>(state.range(1));
  const std::string files = h.root + "/files";
  std::filesystem::create_directories(files);
  for (int i = 0; i < rows; ++i) {
    const std::string path = files + "/f" + std::to_string(i);
    std::ofstream(path) << i;
    clipboard::add_path_to_shelf(*h.state->db->lock(), path);
  }
  const std::string picture = core::get_pictures_dir() + "/shot.png";
  std::ofstream(picture) << "png";
  const std::string outside = h.root + "/outside.txt";
  std::ofstream(outside) << "x";
  const std::string target = state.range(0) == 0   ? picture
                             : state.range(0) == 1 ? files + "/f0"
                                                   : outside;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(clipboard::check_shelf_access(h.state->db, target, true));
    } catch (const std::exception&) {
      if (state.range(0) != 2) state.SkipWithError("refused");
    }
  }
}
BENCHMARK(BM_CheckShelfAccess)
    ->ArgNames({"case", "rows"})
    ->Args({0, 1000})  // pictures folder
    ->Args({1, 1000})  // shelf entry
    ->Args({2, 1000})  // refused
    ->Unit(benchmark::kMicrosecond);

void BM_ContentKey4K(benchmark::State& state) {
  const std::string pixels(3840u * 2160u * 4u, '\x7f');
  for (auto _ : state)
    benchmark::DoNotOptimize(clipboard::hash_clipboard_content("img", 3840, 2160, pixels));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(pixels.size()));
}
BENCHMARK(BM_ContentKey4K)->Unit(benchmark::kMillisecond);

}  // namespace
