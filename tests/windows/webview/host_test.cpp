// The web-view host on a real window, with a stand-in engine made of the
// SDK's own interfaces: the page's messages reach the real command table
// and a real database file, its requests are served from the packed page
// and the asset scope's folders, and the engine's failures reload the page
// as on Linux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/windows/app_windows.hpp"
#include "clipboard/drop_handler.hpp"
#include "core/database.hpp"
#include "core/events.hpp"
#include "shell/bridge_script.hpp"
#include "shell/html_scripts.hpp"
#include "shell/page_reload.hpp"
#include "support/build_paths.hpp"
#include "support/fake_webview2.hpp"
#include "support/win_env.hpp"
#include "util/gui_thread.hpp"
#include "windows/folders.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::FakeResponse;
using test::pump_until;
using test::ScopedEnv;
using test::TempDir;

// Timers the test fires itself, on a clock it moves.
struct FakeTimers {
  // One started timer. `delay` is in milliseconds, and `done` is set once the timer is fired or
  // cancelled.
  struct Timer {
    uint32_t delay;
    std::function<void()> fire;
    bool done = false;
  };
  // Microseconds; fire() moves the clock forward by the fired timer's delay.
  int64_t now_us = 5'000'000;
  std::vector<Timer> timers;

  // Builds the host's timer hooks bound to this object, so the FakeTimers must outlive the host.
  // An id is the 1-based index of the timer in `timers`, and entries are never erased, so ids stay
  // valid and cancel() looks up id - 1. Using an id that was never handed out throws from at().
  HostTimers make() {
    HostTimers t;
    t.now_us = [this] { return now_us; };
    t.start = [this](uint32_t delay, std::function<void()> fire) -> uint64_t {
      timers.push_back({delay, std::move(fire)});
      return timers.size();
    };
    t.cancel = [this](uint64_t id) { timers.at(id - 1).done = true; };
    return t;
  }
  // Delays of the timers neither fired nor cancelled, in the order they were started.
  std::vector<uint32_t> pending() const {
    std::vector<uint32_t> out;
    for (const auto& t : timers)
      if (!t.done) out.push_back(t.delay);
    return out;
  }
  // Fires the one pending timer.
  void fire() {
    // The earliest started pending timer is the one fired. It is marked done before its callback
    // runs, so a timer started from inside the callback is a new, separate entry. For example, a
    // 250 ms timer moves now_us from 5,000,000 to 5,250,000 before firing.
    for (auto& t : timers) {
      if (t.done) continue;
      t.done = true;
      now_us += int64_t{t.delay} * 1000;
      t.fire();
      return;
    }
    ADD_FAILURE() << "no timer pending";
  }
};

// Reads the whole file as raw bytes, with no newline translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// encodeURIComponent of the page.
std::string encode_component(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A local file's URL is the asset origin, a slash and the whole encoded path.
std::string local_file_url(const std::string& path) {
  return std::string(kWebViewAssetOrigin) + "/" + encode_component(path);
}

class WebViewHostTest : public ::testing::Test {
 protected:
  // Sets up COM for a single-threaded apartment and marks this thread as the GUI thread before any
  // window or host exists.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    util::set_gui_thread();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PeloryxHostTest";
    RegisterClassExW(&wc);
    // A message-only window: the suites run without a display, and the host
    // needs of its window only the handle and the client area.
    window_ = CreateWindowExW(0, wc.lpszClassName, L"Peloryx", WS_POPUP, 100, 50, 540, 120,
                              HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    // This is the default context; a test can hand start_host its own instead.
    context_ = shell::build_context();
  }
  // The host goes first, while the window and COM are still alive. The event sink is cleared next,
  // so later emits find no host, then the command table is shut down, and COM is released last.
  void TearDown() override {
    host_.reset();
    core::set_event_sink(nullptr);
    if (app_) app_->commands->shutdown();
    DestroyWindow(window_);
    CoUninitialize();
  }

  // The program beneath the window, on a database file of the test's own.
  void start_app() {
    // The variable must be set before build_windows_app, so the program's database lands under
    // dir_\Local. It is kept in a member so it stays set for the whole test.
    local_ = std::make_unique<ScopedEnv>("LOCALAPPDATA", (dir_.path() + "\\Local").c_str());
    app_ = build_windows_app();
  }

  // Wires every host hook to a recorder on the fixture. Commands are null unless start_app ran.
  // Window events reach the program's drag-drop handling only when a program exists.
  void start_host(std::shared_ptr<const shell::AppContext> context = nullptr) {
    WebViewHostOptions options;
    options.window = window_;
    options.create_environment = engine_.factory();
    options.context = context ? context : context_;
    options.commands = app_ ? app_->commands.get() : nullptr;
    options.scope_variables =
        shell::scope_variables_from_environment(options.context->config.identifier);
    options.window_events = [this](const core::WindowEvent& event) {
      window_events_.push_back(event);
      if (app_) clipboard::handle_drag_drop_event(*app_->state, event);
    };
    options.on_engine_failed = [this](HRESULT result, const std::string&) {
      engine_failures_.push_back(result);
    };
    options.timers = timers_.make();
    options.open_outside = [this](const std::string& url) { opened_.push_back(url); };
    options.close_window = [this] { ++close_requests_; };
    // Records whether it was called while a page message was being handled, then answers at once
    // with one fixed path.
    options.open_dialog = [this](const Json& dialog_options,
                                 std::function<void(const Json&)> done) {
      dialogs_.push_back({dialog_options, in_page_message_});
      done(Json::array({"C:\\Dokumen\\laporan.txt"}));
    };
    host_ = std::make_unique<WebViewHost>(std::move(options));
    // From here on, core::emit_event reaches the page through this host.
    core::set_event_sink(host_->events());
  }

  // Parses every message posted to the current view, from the first one, on each call.
  std::vector<Json> posted() {
    std::vector<Json> out;
    for (const auto& text : engine_.view().posted) out.push_back(Json::parse(text));
    return out;
  }
  // The posted answer to request `id`, once it is there.
  std::optional<Json> answer_to(int id) {
    std::optional<Json> found;
    pump_until([&] {
      for (const auto& m : posted())
        if (m.contains("id") && m["id"] == id) found = m;
      return found.has_value();
    });
    return found;
  }
  // The payloads of the posted events called `name`, in order.
  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    for (const auto& m : posted())
      if (m.value("event", "") == name) out.push_back(m["payload"]);
    return out;
  }

  // Members are destroyed in reverse order, so the folder is removed only after the host and the
  // program that hold files inside it.
  TempDir dir_;
  std::unique_ptr<ScopedEnv> local_;
  HWND window_ = nullptr;
  std::shared_ptr<const shell::AppContext> context_;
  std::unique_ptr<WindowsApp> app_;
  FakeEngine engine_;
  FakeTimers timers_;
  // Declared after engine_ and timers_, so the host is destroyed before the fakes its hooks point
  // into.
  std::unique_ptr<WebViewHost> host_;
  std::vector<core::WindowEvent> window_events_;
  std::vector<HRESULT> engine_failures_;
  std::vector<std::string> opened_;
  int close_requests_ = 0;
  struct Dialog {
    Json options;
    bool shown_inside_the_handler;
  };
  std::vector<Dialog> dialogs_;
  // True only while page_posts runs in the dialog test, so it shows whether the dialog ran inside
  // the message handler.
  bool in_page_message_ = false;
};

TEST_F(WebViewHostTest, TheViewIsSetUpLikeTheLinuxOneAndLoadsThePageOverTheBridge) {
  start_host();
  ASSERT_EQ(engine_.controllers.size(), 1u);
  auto& controller = engine_.controller();
  auto& view = engine_.view();
  EXPECT_EQ(controller.parent, window_);
  ASSERT_TRUE(controller.background.has_value());
  EXPECT_EQ(controller.background->A, 0);  // transparent
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(controller.bounds.right, client.right);
  EXPECT_EQ(controller.bounds.bottom, client.bottom);
  // These settings are stored as integers, so they are compared with FALSE.
  EXPECT_EQ(view.settings->values["IsZoomControlEnabled"], FALSE);
  EXPECT_EQ(view.settings->values["IsStatusBarEnabled"], FALSE);
  // Developer tools and default context menus are expected to be switched on or off together.
  EXPECT_EQ(view.settings->values["AreDevToolsEnabled"],
            view.settings->values["AreDefaultContextMenusEnabled"]);
  // The one bridge script, then the page on its origin.
  ASSERT_EQ(view.scripts.size(), 1u);
  EXPECT_EQ(to_utf8_lossy(view.scripts[0]), shell::kBridgeScript);
  ASSERT_EQ(view.navigations.size(), 1u);
  EXPECT_EQ(view.navigations[0], L"http://peloryx.localhost/index.html");
  ASSERT_EQ(view.filters.size(), 1u);
  EXPECT_EQ(view.filters[0].first, L"*");

  // The window grows; the view follows it.
  SetWindowPos(window_, nullptr, 0, 0, 800, 300, SWP_NOMOVE | SWP_NOZORDER);
  // The test's window procedure is DefWindowProcW, so nothing reaches the host on a size change;
  // resize() is called directly.
  host_->resize();
  GetClientRect(window_, &client);
  EXPECT_EQ(controller.bounds.right, client.right);
  EXPECT_EQ(controller.bounds.bottom, client.bottom);
  EXPECT_EQ(client.right, 800);
}

// A failed creation of the engine is tried again with the waits of a lost
// page (the runtime may be updating); only then does the program hear of it.
TEST_F(WebViewHostTest, AFailedCreationIsTriedAgainWithTheBackOffThenReported) {
  struct Case {
    const char* what;
    int failures;
    std::vector<uint32_t> waits;
    bool view;
  };
  // With two failures, two retries wait 250 and 1000 ms and the third creation works. With 100
  // failures, all five waits pass and the failure is then reported exactly once.
  const Case cases[] = {
      {"fails twice, then starts", 2, {250, 1000}, true},
      {"never starts", 100, {250, 1000, 4000, 16000, 30000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The engine, timers and failures are reset for each case; the previous case's host was
    // already reset at the end of its iteration.
    engine_ = {};
    timers_ = {};
    engine_failures_.clear();
    engine_.failures_to_come = c.failures;
    engine_.failure = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    start_host();
    std::vector<uint32_t> waits;
    // Fires each retry in turn and records its delay until no timer is pending.
    while (!timers_.pending().empty()) {
      EXPECT_TRUE(engine_failures_.empty()) << "reported before the tries were used up";
      waits.push_back(timers_.pending().front());
      timers_.fire();
    }
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(host_->has_view(), c.view);
    EXPECT_EQ(engine_failures_,
              c.view ? std::vector<HRESULT>{}
                     : std::vector<HRESULT>{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)});
    if (c.view) {
      EXPECT_EQ(engine_.view().navigations.size(), 1u);
    }
    bool saved = false;
    // The page never said it was ready, so save_page calls back at once.
    host_->save_page([&] { saved = true; });
    EXPECT_TRUE(saved);  // no page listening yet: nothing to wait for
    host_.reset();
  }
}

// The open dialog is modal: it runs from the window's loop once the
// engine's message handler has returned, and its answer is the bridge's.
TEST_F(WebViewHostTest, TheOpenDialogIsShownAfterTheMessageHandlerReturned) {
  start_host();
  // Raised only around page_posts, so a dialog run inside the message handler would record true.
  in_page_message_ = true;
  engine_.page_posts(R"({"kind":"dialog","options":{"multiple":true},"id":5})");
  in_page_message_ = false;
  // Right after the post returns, the dialog has not run yet. answer_to pumps the window's
  // messages, which is where it runs.
  EXPECT_TRUE(dialogs_.empty()) << "shown inside the handler";
  const auto answer = answer_to(5);
  ASSERT_TRUE(answer);
  // dump() keeps insertion order, so the answer is expected with ok, value, then id.
  EXPECT_EQ(answer->dump(), R"({"ok":true,"value":["C:\\Dokumen\\laporan.txt"],"id":5})");
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_FALSE(dialogs_[0].shown_inside_the_handler);
  EXPECT_EQ(dialogs_[0].options, Json::parse(R"({"multiple":true})"));
}

TEST_F(WebViewHostTest, CommandsGoToTheTableAndAnswersComeBackAsPostedJson) {
  start_app();
  start_host();
  engine_.page_posts(
      R"({"kind":"invoke","cmd":"add_todo","args":{"title":"Beli galon ✓"},"id":1})");
  engine_.page_posts(R"({"kind":"invoke","cmd":"get_storage_status","id":2})");
  engine_.page_posts(R"({"kind":"invoke","cmd":"no_such_command","args":{},"id":3})");
  engine_.page_posts(R"({"kind":"invoke","cmd":"delete_todo","args":{"id":"x"},"id":4})");
  engine_.page_posts(R"({"kind":"execute","cmd":"sh","id":5})");
  engine_.page_posts(R"({"kind":"hold","id":6})");

  const auto added = answer_to(1);
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["ok"], true);
  EXPECT_EQ((*added)["value"]["title"], "Beli galon ✓");
  // The Linux bridge's answer, with the request's id.
  EXPECT_EQ(answer_to(2)->dump(), R"({"ok":true,"value":false,"id":2})");
  EXPECT_EQ(answer_to(3)->dump(),
            R"({"ok":false,"error":"Command no_such_command not found","id":3})");
  const auto bad = answer_to(4);
  EXPECT_EQ((*bad)["ok"], false);
  // The argument error must name the offending field 'id'.
  EXPECT_NE((*bad)["error"].get<std::string>().find("'id'"), std::string::npos) << *bad;
  EXPECT_EQ((*answer_to(5))["error"], "Operasi tidak diizinkan: execute");
  EXPECT_EQ((*answer_to(6))["error"], "Nama event tidak valid");

  // The to-do is in the database file.
  app_->commands->shutdown();
  // LOCALAPPDATA, then peloryx\peloryx.db, where start_app pointed the program.
  auto db = core::Database::open(dir_.path() + "\\Local\\peloryx\\peloryx.db");
  auto row = db.prepare("SELECT COUNT(*) FROM todos WHERE title = 'Beli galon ✓'");
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.get_int64(0), 1);

  // Only the page's own origin is heard; a close is answered, then asked of the window.
  const size_t before = engine_.view().posted.size();
  // The third argument is the sender's origin. A message from any other origin produces no post at
  // all, not even an error answer.
  engine_.page_posts(R"({"kind":"ready","id":7})", {}, L"https://example.com/");
  EXPECT_EQ(engine_.view().posted.size(), before);
  engine_.page_posts(R"({"kind":"close","id":8})");
  // A close request is answered with null first, and only then passed to the window's close hook,
  // exactly once.
  EXPECT_EQ(answer_to(8)->dump(), R"({"ok":true,"value":null,"id":8})");
  EXPECT_EQ(close_requests_, 1);
}

TEST_F(WebViewHostTest, EventsArriveInOrderAndKeptOnesAreReplayedOnReady) {
  start_host();
  std::vector<std::thread> threads;
  // Four threads send 50 events each, 200 in all. Only the order within each thread is checked:
  // for every t, i must rise by exactly 1 from 0.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) core::emit_event("test-event", Json{{"t", t}, {"i", i}});
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(pump_until([&] { return events_named("test-event").size() == 200; }));
  int last[4] = {-1, -1, -1, -1};
  for (const auto& p : events_named("test-event")) {
    const int t = p["t"], i = p["i"];
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }

  // Of these, only the last battery "pelora-event" and the metrics event are replayed on ready.
  // The earlier battery event, the alert and the prayer updates are not.
  core::emit_event("pelora-event", Json{{"type", "battery"}, {"payload", {{"level", 40}}}});
  core::emit_event("pelora-event", Json{{"type", "battery"}, {"payload", {{"level", 41}}}});
  core::emit_event("pelora-event", Json{{"type", "alert"}, {"payload", {{"title", "x"}}}});
  core::emit_event("hardware-metrics", Json{{"cpu", 3.5}});
  // The scheduler's prayer times reach the page each time, unchanged or not.
  core::emit_event("pelora-prayer-update", Json{{"fajr", "04:30"}});
  core::emit_event("pelora-prayer-update", Json{{"fajr", "04:30"}});
  // Events are posted live before any ready message too, so one metrics event is already there.
  ASSERT_TRUE(pump_until([&] { return events_named("hardware-metrics").size() == 1; }));
  EXPECT_EQ(events_named("pelora-prayer-update").size(), 2u);

  const size_t before_ready = engine_.view().posted.size();
  engine_.page_posts(R"({"kind":"ready","id":1})");
  ASSERT_TRUE(answer_to(1));
  std::vector<std::string> after;
  for (size_t i = before_ready; i < engine_.view().posted.size(); ++i) {
    const Json m = Json::parse(engine_.view().posted[i]);
    if (m.contains("event"))
      after.push_back(m["event"].get<std::string>() + ":" + m["payload"].dump());
  }
  EXPECT_EQ(after,
            (std::vector<std::string>{R"(pelora-event:{"type":"battery","payload":{"level":41}})",
                                      R"(hardware-metrics:{"cpu":3.5})"}));

  // A held event reaches the page only as its latest payload when released.
  engine_.page_posts(R"({"kind":"hold","event":"hardware-metrics","held":true,"id":2})");
  ASSERT_TRUE(answer_to(2));
  for (int i = 1; i <= 3; ++i) core::emit_event("hardware-metrics", Json{{"cpu", i}});
  core::emit_event("test-event", Json{{"t", 9}});
  ASSERT_TRUE(pump_until([&] { return events_named("test-event").size() == 201; }));
  EXPECT_EQ(events_named("hardware-metrics").size(), 2u);
  engine_.page_posts(R"({"kind":"hold","event":"hardware-metrics","held":false,"id":3})");
  // Releasing the hold posts only the latest payload, {"cpu":3}, bringing the count to 3.
  ASSERT_TRUE(pump_until([&] { return events_named("hardware-metrics").size() == 3; }));
  EXPECT_EQ(events_named("hardware-metrics").back(), Json({{"cpu", 3}}));
}

TEST_F(WebViewHostTest, ThePageIsServedFromThePackedFilesWithItsPolicy) {
  start_host();
  const fs::path dist(PELORYX_WEB_DIST);
  auto page = engine_.request("http://peloryx.localhost/index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("Content-Type"), "text/html; charset=utf-8");
  const auto policy = page->header("Content-Security-Policy");
  ASSERT_TRUE(policy);
  // The page's own inline-script hash and the bridge's, and a fresh nonce
  // that the served document carries.
  for (const auto& hash : context_->assets->script_hashes("/index.html"))
    EXPECT_NE(policy->find(hash), std::string::npos) << hash;
  EXPECT_NE(policy->find(shell::sha256_source_expression(shell::kBridgeScript)), std::string::npos);
  EXPECT_NE(policy->find("http://asset.localhost"), std::string::npos);
  const size_t at = policy->find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  // The nonce runs from just after "'nonce-", which is 7 characters, up to the next single quote.
  const std::string nonce = policy->substr(at + 7, policy->find('\'', at + 7) - at - 7);
  std::string expected = read_file(dist / "index.html");
  const std::string placeholder = context_->config.style_nonce_placeholder;
  // Each placeholder in the built page is swapped for the nonce. The search resumes after the
  // inserted nonce, so text that was just put in is never matched again.
  for (size_t p = expected.find(placeholder); p != std::string::npos;
       p = expected.find(placeholder, p + nonce.size()))
    expected.replace(p, placeholder.size(), nonce);
  EXPECT_EQ(page->body(), expected);
  // A second load gets a different policy, because the nonce is new on every document response.
  EXPECT_NE(engine_.request("http://peloryx.localhost/")->header("Content-Security-Policy"),
            policy);

  // A route that is no file gets the page; a script gets its type and bytes.
  EXPECT_EQ(engine_.request("http://peloryx.localhost/settings?tab=2")->header("Content-Type"),
            "text/html; charset=utf-8");
  // Takes the last ".js" key in the packed table. Keys start with "/", so one is appended to the
  // origin as it is and loses its slash to form the file path.
  std::string script_key;
  const auto& table = context_->assets->data();
  for (size_t i = 0; i < table.count; ++i)
    if (table.entries[i].key.ends_with(".js")) script_key = std::string(table.entries[i].key);
  ASSERT_FALSE(script_key.empty());
  auto script = engine_.request("http://peloryx.localhost" + script_key);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(script->body(), read_file(dist / fs::path(script_key.substr(1))));
  // Only the HTML document carries the policy header.
  EXPECT_FALSE(script->header("Content-Security-Policy"));

  // Anything else is refused; the page's data URLs are left to the engine.
  for (const char* elsewhere :
       {"https://example.com/x.js", "http://peloryx.localhost.example.com/index.html",
        "http://127.0.0.1/index.html"}) {
    auto refused = engine_.request(elsewhere);
    ASSERT_TRUE(refused) << elsewhere;
    EXPECT_EQ(refused->status, 403) << elsewhere;
    EXPECT_TRUE(refused->body().empty());
  }
  // No response at all: the request is left for the engine to handle.
  EXPECT_FALSE(engine_.request("data:image/png;base64,AAAA"));
}

TEST_F(WebViewHostTest, AMissingPageFileFails) {
  auto context = std::make_shared<shell::AppContext>();
  context->config = context_->config;
  // Static, because the context keeps only the raw pointer from get(), so the table must outlive
  // the host.
  static const auto bare = shell::AssetTable::from_files({{"app.js", "export {}"}});
  context->assets = bare.get();
  start_host(context);
  auto missing = engine_.request("http://peloryx.localhost/index.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_TRUE(missing->body().empty());
  // Other files of the same table are still served, so only the missing index.html gives 404.
  EXPECT_EQ(engine_.request("http://peloryx.localhost/app.js")->body(), "export {}");
}

TEST_F(WebViewHostTest, LocalFilesInsideTheScopeAreServedAndOthersRefused) {
  start_host();
  // The program's own pictures and data folders lie inside the scope.
  const std::string tag = std::to_string(GetCurrentProcessId());
  // The name holds a space and "é", so encode_component's escapes must be decoded correctly on the
  // way back in.
  const fs::path picture =
      fs::path(to_wide(get_pictures_dir_windows())) / to_wide("gambar " + tag + " é.png");
  const fs::path cached =
      fs::path(to_wide(get_clipboard_images_dir_windows())) / to_wide("clip-" + tag + ".png");
  const fs::path outside_dir = fs::path(L"C:\\peloryx-outside-" + to_wide(tag));
  fs::create_directories(outside_dir);
  const fs::path outside = outside_dir / L"x.png";
  // An 8-byte PNG signature plus 10 digits makes 18 bytes; bytes 8 to 11 are therefore "0123".
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "0123456789";
  for (const auto& path : {picture, cached, outside}) std::ofstream(path, std::ios::binary) << png;

  for (const auto& path : {picture, cached}) {
    auto file = engine_.request(local_file_url(to_utf8_lossy(path.wstring())));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200) << path;
    EXPECT_EQ(file->header("Content-Type"), "image/png");
    EXPECT_EQ(file->body(), png);
  }
  auto part = engine_.request(local_file_url(to_utf8_lossy(picture.wstring())), L"bytes=8-11");
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body(), "0123");
  // The range is inclusive: 8-11 is four bytes, out of a total of 18.
  EXPECT_EQ(part->header("Content-Range"), "bytes 8-11/18");

  EXPECT_EQ(engine_.request(local_file_url(to_utf8_lossy(outside.wstring())))->status, 403);
  // A missing file inside the scope also gets 403, not 404.
  EXPECT_EQ(engine_.request(local_file_url(to_utf8_lossy(picture.wstring()) + ".missing"))->status,
            403);
  // Starts inside the pictures folder, so it looks like a path within the scope, but its ".."
  // steps climb out toward the outside folder. The host must judge the resolved path.
  const std::string sneaky = to_utf8_lossy(picture.parent_path().wstring()) +
                             "\\..\\..\\..\\..\\..\\peloryx-outside-" + tag + "\\x.png";
  EXPECT_EQ(engine_.request(local_file_url(sneaky))->status, 403);

  // These files lie outside TempDir, so the test removes them itself and ignores any errors.
  std::error_code ec;
  fs::remove(picture, ec);
  fs::remove(cached, ec);
  fs::remove_all(outside_dir, ec);
}

TEST_F(WebViewHostTest, ThePageStaysOnItsOriginAndLinksOpenOutside) {
  start_host();
  // Query strings and fragments on the page's own origin are allowed.
  EXPECT_FALSE(engine_.navigation_cancelled("http://peloryx.localhost/index.html"));
  EXPECT_FALSE(engine_.navigation_cancelled("http://peloryx.localhost/?x#y"));
  for (const char* away :
       {"https://example.com/", "http://peloryx.localhost.example.com/",
        "http://asset.localhost/C%3A%5Cx.png", "file:///C:/windows/win.ini", "about:blank"}) {
    EXPECT_TRUE(engine_.navigation_cancelled(away)) << away;
  }

  // Every new-window request is handled by the host, so the engine never opens one. Only "https"
  // and "mailto" links with a true second argument are passed to open_outside; the file URL and
  // the request with false are not.
  EXPECT_TRUE(engine_.new_window_handled("https://example.com/a", true));
  EXPECT_TRUE(engine_.new_window_handled("mailto:a@example.com", true));
  EXPECT_TRUE(engine_.new_window_handled("file:///C:/windows/win.ini", true));
  EXPECT_TRUE(engine_.new_window_handled("https://example.com/popup", false));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
}

TEST_F(WebViewHostTest, LostProcessesReloadWithTheLinuxBackOffAndGiveUp) {
  start_host();
  // Other processes come back by themselves.
  engine_.process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
  EXPECT_TRUE(timers_.pending().empty());

  std::vector<uint32_t> delays;
  for (int loss = 0; loss < 10; ++loss) {
    engine_.process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    const auto pending = timers_.pending();
    if (pending.empty()) break;
    ASSERT_EQ(pending.size(), 1u);
    delays.push_back(pending[0]);
    const size_t loads = engine_.view().navigations.size();
    timers_.fire();
    EXPECT_EQ(engine_.view().navigations.size(), loads + 1);
    EXPECT_EQ(engine_.view().navigations.back(), L"http://peloryx.localhost/index.html");
    // Moves the clock so that each reload counts as failing two seconds after it loaded.
    timers_.now_us += 2'000'000;  // the new page dies two seconds later
  }
  // Each wait is four times the one before, until 30000 ms. After kMaxAttempts losses no timer is
  // started, so the loop breaks.
  EXPECT_EQ(delays, (std::vector<uint32_t>{250, 1000, 4000, 16000, 30000}));
  EXPECT_EQ(delays.size(), static_cast<size_t>(shell::PageReloadPolicy::kMaxAttempts));
}

TEST_F(WebViewHostTest, ALostBrowserProcessBringsANewEngineAndView) {
  start_host();
  auto& first = engine_.view();
  engine_.process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  EXPECT_FALSE(host_->has_view());
  // The lost view must keep no registered handler, so no old callback can reach the host.
  EXPECT_EQ(first.handler_count(), 0u);  // nothing of the old view is left listening
  EXPECT_TRUE(engine_.controller().closed);
  // Sent while there is no view; the later count of exactly one test-event shows it was dropped,
  // not queued.
  core::emit_event("test-event", Json{{"lost", true}});  // no view: dropped
  // The old browser process still holds the user-data folder: no new
  // engine until it has exited.
  EXPECT_TRUE(timers_.pending().empty());
  EXPECT_EQ(engine_.environments, 1);
  engine_.browser_exits();
  // The browser-exit handler is removed once it has run.
  EXPECT_EQ(engine_.made_environments[0]->browser_exited.size(), 0u);
  // Only the exit starts the retry: one 250 ms wait, and firing it builds a second environment and
  // controller.
  EXPECT_EQ(timers_.pending(), std::vector<uint32_t>{250});
  timers_.fire();
  EXPECT_EQ(engine_.environments, 2);
  ASSERT_EQ(engine_.controllers.size(), 2u);
  EXPECT_TRUE(host_->has_view());
  EXPECT_EQ(engine_.view().navigations,
            std::vector<std::wstring>{L"http://peloryx.localhost/index.html"});
  // The new page hears events; the old one hears nothing more.
  const size_t old_posts = first.posted.size();
  core::emit_event("test-event", Json{{"new", true}});
  ASSERT_TRUE(pump_until([&] { return events_named("test-event").size() == 1; }));
  EXPECT_EQ(first.posted.size(), old_posts);
}

TEST_F(WebViewHostTest, DroppedFilesBecomeShelfRowsAndReachThePage) {
  start_app();
  start_host();
  const fs::path folder = fs::path(dir_.wpath()) / L"Dokumen";
  fs::create_directories(folder);
  const fs::path plain = folder / L"laporan.txt";
  const fs::path named = folder / to_wide("lagu ñ 日本 🎵.txt");
  for (const auto& path : {plain, named}) std::ofstream(path, std::ios::binary) << "isi";
  const std::string plain_text = to_utf8_lossy(plain.wstring());
  const std::string named_text = to_utf8_lossy(named.wstring());

  engine_.page_posts(R"({"kind":"drag","type":"enter","x":12,"y":7})");
  engine_.page_posts(R"({"kind":"drag","type":"over","x":20,"y":9})");
  // The drop carries two file paths: a plain one, and one with "ñ", CJK characters and an emoji
  // outside the BMP.
  engine_.page_posts(R"({"kind":"drag","type":"drop","x":21,"y":9})",
                     {plain.wstring(), named.wstring()});
  // pelora-drag-drop is the last event the drop produces, so once it arrives, all the others have
  // arrived too.
  ASSERT_TRUE(pump_until([&] { return events_named("pelora-drag-drop").size() == 1; }));

  // Enter carries no paths yet, only the position; over carries only the position.
  EXPECT_EQ(events_named("window-drag-enter"),
            std::vector<Json>{Json::parse(R"({"paths":[],"position":{"x":12,"y":7}})")});
  EXPECT_EQ(events_named("window-drag-over"),
            std::vector<Json>{Json::parse(R"({"position":{"x":20,"y":9}})")});
  const auto drop = events_named("window-drag-drop");
  ASSERT_EQ(drop.size(), 1u);
  EXPECT_EQ(drop[0]["paths"], Json({plain_text, named_text}));
  EXPECT_EQ(events_named("pelora-drag-enter").size(), 1u);
  EXPECT_EQ(events_named("pelora-drag-drop")[0].size(), 2u);
  // The three window events reached start_host's hook, whose DragDrop is handled by the program's
  // drag-drop code to create the shelf rows checked below.
  ASSERT_EQ(window_events_.size(), 3u);
  EXPECT_EQ(window_events_[2].kind, core::WindowEvent::Kind::DragDrop);
  EXPECT_EQ(window_events_[2].paths, (std::vector<std::string>{plain_text, named_text}));

  // The rows are in the database file, under the files' real names.
  app_->commands->shutdown();
  auto db = core::Database::open(dir_.path() + "\\Local\\peloryx\\peloryx.db");
  auto rows = db.prepare("SELECT path FROM shelf_items ORDER BY id");
  std::vector<std::string> paths;
  while (rows.step()) paths.push_back(rows.get_text(0));
  EXPECT_EQ(paths, (std::vector<std::string>{plain_text, named_text}));

  // A drag that leaves again.
  engine_.page_posts(R"({"kind":"drag","type":"enter","x":1,"y":1})");
  engine_.page_posts(R"({"kind":"drag","type":"leave","x":0,"y":0})");
  ASSERT_TRUE(pump_until([&] { return events_named("window-drag-leave").size() == 1; }));
  // A drag-leave payload is JSON null.
  EXPECT_EQ(events_named("window-drag-leave")[0], nullptr);
  EXPECT_EQ(events_named("pelora-drag-leave").size(), 1u);
}

TEST_F(WebViewHostTest, ThePageSavesBeforeExitOrTheLimitEndsTheWait) {
  start_host();
  bool saved = false;
  host_->save_page([&] { saved = true; });
  // Nothing is waiting until the page has said it is ready.
  EXPECT_TRUE(saved) << "no listener yet: nothing to wait for";

  engine_.page_posts(R"({"kind":"ready","id":1})");
  // Emitted before save_page, so it is posted before the pelora-exit message, which must be the
  // last one posted.
  core::emit_event("test-event", Json{{"last", true}});  // still queued: goes first
  saved = false;
  host_->save_page([&] { saved = true; }, std::chrono::milliseconds(1500));
  ASSERT_GE(engine_.view().posted.size(), 2u);
  const Json exit = Json::parse(engine_.view().posted.back());
  EXPECT_EQ(exit["event"], "pelora-exit");
  EXPECT_EQ(events_named("test-event").size(), 1u);
  EXPECT_FALSE(saved);
  EXPECT_EQ(timers_.pending(), std::vector<uint32_t>{1500});
  // An ack carrying the exit message's "ack" value calls the callback and cancels the 1500 ms
  // timer.
  engine_.page_posts(R"({"kind":"ack","ack":)" + exit["ack"].dump() + "}");
  EXPECT_TRUE(saved);
  EXPECT_TRUE(timers_.pending().empty());

  // A page that never answers: the limit ends the wait, once.
  int calls = 0;
  host_->save_page([&] { ++calls; });
  // Without a given limit, the wait is 10000 ms.
  EXPECT_EQ(timers_.pending(), std::vector<uint32_t>{10000});
  timers_.fire();
  EXPECT_EQ(calls, 1);
  // A late ack after the limit has fired does not call the callback a second time.
  engine_.page_posts(R"({"kind":"ack","ack":)" +
                     Json::parse(engine_.view().posted.back())["ack"].dump() + "}");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace peloryx::windows
