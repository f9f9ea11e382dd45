// Page-to-native round trip through the real window (median and p99 over
// 1,000 calls), and the time from process start to the page's first answer.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "contract/command_args.hpp"
#include "core/command_table.hpp"
#include "shell/shell.hpp"

using namespace peloryx;

namespace {

// Sets window.ready, which the benchmark polls to learn that the page has loaded.
const char* kPage =
    R"HTML(<!doctype html><html><body><script>window.ready = 1;</script></body></html>)HTML";

// Runs GLib main-loop iterations until done() holds and returns false once the deadline passes.
// The iteration may block waiting for an event, so the deadline is checked only between events.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Runs body as an async JavaScript function and pumps the main loop for up to 60 seconds until the
// callback fires. Returns the result as JSON text, or an empty string when the call failed or
// produced no value.
std::string run_js(WebKitWebView* view, const std::string& body) {
  struct S {
    bool done = false;
    std::string json;
  } s;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer d) {
        auto* st = static_cast<S*>(d);
        // A null result means the script failed; json then stays empty, but done is still set.
        if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(src), res, nullptr)) {
          char* t = jsc_value_to_json(v, 0);
          st->json = t ? t : "";
          g_free(t);
          g_object_unref(v);
        }
        st->done = true;
      },
      &s);
  pump_until([&] { return s.done; }, 60000);
  return s.json;
}

void BM_PageToNativeRoundTrip(benchmark::State& state) {
  // The static is initialised on this function's first call only, so GTK is initialised once here.
  static bool gtk_ok = gtk_init_check(nullptr, nullptr);
  if (!gtk_ok) {
    state.SkipWithError("no display");
    return;
  }
  const std::string dir =
      std::filesystem::temp_directory_path() / ("peloryx-bench-" + std::to_string(getpid()));
  auto app = std::make_shared<core::AppState>();
  core::CommandTable commands(app);
  // add_todo just echoes the title back, so the round trip measures the bridge and not any real
  // command work.
  commands.bind("add_todo", [](const core::CommandCall& c) -> Json {
    return Json{{"title", c.args.get(core::arg::add_todo::kTitle).value_or("")}};
  });
  auto assets = shell::AssetTable::from_files({{"index.html", kPage}});
  auto context = std::make_shared<shell::AppContext>();
  context->config = shell::parse_app_config(shell::embedded_app_config_json());
  context->assets = assets.get();
  shell::ShellOptions options;
  options.context = context;
  options.commands = &commands;
  options.state = app;
  options.data_dir = dir;
  auto the_shell = std::make_unique<shell::Shell>(std::move(options));
  // The result of `true` comes back as the JSON text "true"; this waits up to 30 seconds for the
  // page to load.
  pump_until([&] { return run_js(the_shell->view(), "return window.ready === 1;") == "true"; },
             30000);
  for (auto _ : state) {
    // 1000 sequential awaited invokes. After sorting, index 499 serves as the median and index 989
    // as p99, and the third value is the total time divided by 1000.
    const std::string out = run_js(the_shell->view(), R"JS(
      const times = []; const all = performance.now();
      for (let i = 0; i < 1000; i++) {
        const t = performance.now();
        await window.__PELORYX__.invoke('add_todo', {title: 'x'});
        times.push(performance.now() - t);
      }
      times.sort((a, b) => a - b);
      return [times[499], times[989], (performance.now() - all) / 1000];)JS");
    // Each of the three iterations overwrites the counters, so the last run's values are the ones
    // reported.
    const Json t = Json::parse(out);
    state.counters["median_ms"] = t[0].get<double>();
    state.counters["p99_ms"] = t[1].get<double>();
    state.counters["mean_ms"] = t[2].get<double>();
  }
  // The shell is destroyed before the command table shuts down and before its data folder is
  // removed.
  the_shell.reset();
  commands.shutdown();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PageToNativeRoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond);

// From creating the shell (window, web view, web process) to the page's
// first command answer: the page invokes at load and titles itself when
// the answer arrives. Process start before the shell is not included.
void BM_ShellStartToFirstAnswer(benchmark::State& state) {
  static bool gtk_ok = gtk_init_check(nullptr, nullptr);
  if (!gtk_ok) {
    state.SkipWithError("no display");
    return;
  }
  // The page invokes add_todo while loading and sets its title to the answer, so a title of
  // "first" marks the first answer.
  const char* page = R"HTML(<!doctype html><html><body><script>
    window.__PELORYX__.invoke('add_todo', {title: 'first'}).then(a => { document.title = a.title; });
  </script></body></html>)HTML";
  auto assets = shell::AssetTable::from_files({{"index.html", page}});
  auto app = std::make_shared<core::AppState>();
  core::CommandTable commands(app);
  commands.bind("add_todo", [](const core::CommandCall& c) -> Json {
    return Json{{"title", c.args.get(core::arg::add_todo::kTitle).value_or("")}};
  });
  auto context = std::make_shared<shell::AppContext>();
  context->config = shell::parse_app_config(shell::embedded_app_config_json());
  context->assets = assets.get();
  // The "-start-" part keeps this data folder apart from the round-trip benchmark's folder.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("peloryx-bench-start-" + std::to_string(getpid()));
  for (auto _ : state) {
    // Timing starts before the shell exists, so creating the window, the web view and the web
    // process is included.
    const auto t0 = std::chrono::steady_clock::now();
    shell::ShellOptions options;
    options.context = context;
    options.commands = &commands;
    options.state = app;
    options.data_dir = dir;
    auto the_shell = std::make_unique<shell::Shell>(std::move(options));
    pump_until(
        [&] {
          const char* title = webkit_web_view_get_title(the_shell->view());
          return title && std::string(title) == "first";
        },
        30000);
    state.counters["start_to_answer_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // The shell is destroyed inside the iteration, so every iteration starts from a new window and
    // web process.
    the_shell.reset();
  }
  commands.shutdown();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ShellStartToFirstAnswer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
