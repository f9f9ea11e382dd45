// The real window under a private X display: the page reaches commands,
// hears events, and stays inside its own origin and policy.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "contract/bridge_kinds.hpp"
#include "shell/bridge_script.hpp"
#include "shell/html_scripts.hpp"
#include "support/build_paths.hpp"
#include "shell_fixture.hpp"

using namespace peloryx;
using namespace peloryx::testing;

// Every message the injected script sends is a listed bridge kind, and
// every listed kind is one it sends.
TEST(BridgeKinds, AreTheListedOnesAndTheScriptsOwn) {
  // The bridge list in the command configuration is the reference. Its order must match
  // core::bridge::kAll index by index, not just as a set.
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/commands.json");
  const Json bridge = Json::parse(in).at("bridge");
  ASSERT_EQ(core::bridge::kAll.size(), bridge.size());
  std::set<std::string> listed;
  for (size_t i = 0; i < bridge.size(); ++i) {
    EXPECT_EQ(bridge[i].at("kind"), core::bridge::kAll[i]);
    listed.insert(bridge[i].at("kind"));
  }
  const std::string script(shell::kBridgeScript);
  // Collects every `kind: '...'` literal in the injected script. Only lowercase letters count, so
  // a kind spelled any other way would be missed here.
  const std::regex sent(R"(kind: '([a-z]+)')");
  std::set<std::string> sends;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), sent);
       it != std::sregex_iterator(); ++it)
    sends.insert((*it)[1]);
  // Set equality proves both directions. The script sends no unlisted kind, and no listed kind
  // goes unsent.
  EXPECT_EQ(sends, listed);
}

TEST_F(ShellFixture, PageInvokesCommandsAndGetsAnswersOrErrors) {
  start();
  EXPECT_EQ(run_js(view(), "return await window.__PELORYX__.invoke('get_todos');"),
            Json::parse(R"([{"id":1,"title":"Tulis laporan"}])"));
  // The undefined `note` is dropped when the arguments become JSON, so the answer echoes only the
  // title. The non-ASCII title must survive the round trip unchanged.
  EXPECT_EQ(
      run_js(
          view(),
          "return await window.__PELORYX__.invoke('add_todo', {title: 'Ø ✓', note: undefined});"),
      Json::parse(R"({"title":"Ø ✓"})"));
  // A body that throws rejects with its message; unknown names are refused.
  const char* rejected = R"JS(
    const out = [];
    for (const [cmd, args] of [['delete_todo', {id: 1}], ['no_such_command', {}], ['delete_todo', {id: 'x'}]]) {
      try { await window.__PELORYX__.invoke(cmd, args); out.push('resolved'); }
      catch (e) { out.push((e instanceof Error) + ':' + e.message); }
    }
    return out;)JS";
  // Three rejections: a body that throws, an unknown command name, and a wrong argument type. Each
  // must reject with a real Error whose message comes from the shell.
  const Json out = run_js(view(), rejected);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "true:Gagal menghapus tugas");
  EXPECT_EQ(out[1], "true:Command no_such_command not found");
  // The message for a bad argument type is not fixed. The test only requires that the rejection is
  // an Error.
  EXPECT_NE(out[2].get<std::string>().find("true:"), std::string::npos);
  // Many calls at once: each answered exactly once, with its own answer.
  const Json many = run_js(view(), R"JS(
    const calls = [];
    for (let i = 0; i < 200; i++) calls.push(window.__PELORYX__.invoke('add_todo', {title: 't' + i}));
    const answers = await Promise.all(calls);
    return answers.every((a, i) => a.title === 't' + i);)JS");
  // Two hundred calls are in flight at once. The check fails if any promise gets another call's
  // answer, or never settles.
  EXPECT_EQ(many, true);
}

TEST_F(ShellFixture, OnlyTheGrantedShellOperationsAreServed) {
  start();
  // These messages go straight to the raw message handler, skipping `__PELORYX__`. A kind outside
  // the granted set is refused by name, and a message that is not a JSON string is refused as
  // well.
  const Json answer = run_js(view(), R"JS(
    const text = await window.webkit.messageHandlers.peloryx.postMessage(JSON.stringify({kind: 'execute', cmd: 'sh'}));
    const bad = await window.webkit.messageHandlers.peloryx.postMessage({kind: 'invoke'});
    return [JSON.parse(text), JSON.parse(bad)];)JS");
  EXPECT_EQ(answer[0]["ok"], false);
  EXPECT_EQ(answer[0]["error"], "Operasi tidak diizinkan: execute");
  EXPECT_EQ(answer[1]["ok"], false);
  // Navigation away and new windows are refused; the page stays.
  run_js(view(),
         "window.open('http://127.0.0.1:9/x'); location.href = 'http://127.0.0.1:9/'; return 1;");
  // The pause gives a navigation or a new window time to happen if it had not been refused.
  pump_for(300);
  EXPECT_STREQ(webkit_web_view_get_uri(view()), "peloryx://localhost/index.html");
  EXPECT_EQ(run_js(view(), "return typeof window.__PELORYX__.invoke;"), "function");
}

TEST_F(ShellFixture, EventsFromAnyThreadArriveInOrderAndKeptOnesReplay) {
  start();
  // Routes core::emit_event into the shell's event channel. It is cleared at the end so later
  // tests do not send into a shell that is gone.
  core::set_event_sink(the_shell->events());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Four threads each send 50 events numbered from 0, so 200 must arrive in all.
      for (int i = 0; i < 50; ++i) core::emit_event("test-event", Json{{"t", t}, {"i", i}});
    });
  }
  // Joining first means every event has been emitted before the page is pumped.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(
      pump_until([&] { return run_js(view(), "return window.got.length;") == 200; }, 10000));
  // The order between threads may interleave freely. Within one thread, each `i` must be exactly
  // one more than the last one seen for that `t`.
  EXPECT_EQ(run_js(view(), R"JS(
    const last = [-1, -1, -1, -1];
    for (const p of window.got) { if (p.i !== last[p.t] + 1) return false; last[p.t] = p.i; }
    return true;)JS"),
            true);

  // Sent before anyone listened: only the kept kinds come back on ready.
  core::emit_event("pelora-event", Json{{"type", "battery"}, {"payload", {{"level", 40}}}});
  core::emit_event("pelora-event", Json{{"type", "battery"}, {"payload", {{"level", 41}}}});
  core::emit_event("pelora-event", Json{{"type", "alert"}, {"payload", {{"title", "x"}}}});
  core::emit_event("hardware-metrics", Json{{"cpu", 3.5}});
  core::emit_event("pelora-todo-update", nullptr);
  pump_for(200);
  run_js(view(), R"JS(
    window.late = [];
    const off = window.__PELORYX__.listen('pelora-event', p => window.late.push(p.type + ':' + (p.payload.level ?? '')));
    window.__PELORYX__.listen('hardware-metrics', p => window.late.push('hw:' + p.cpu));
    window.__PELORYX__.listen('pelora-todo-update', () => window.late.push('todo'));
    window.__PELORYX__.listenersReady();
    return 1;)JS");
  // Waits for the two replays, then pumps a little longer so any unwanted third replay would show
  // up in the check below.
  ASSERT_TRUE(pump_until([&] { return run_js(view(), "return window.late.length;") == 2; }, 20000));
  pump_for(200);
  EXPECT_EQ(run_js(view(), "return window.late;"), Json::parse(R"(["battery:41","hw:3.5"])"));
  core::set_event_sink(nullptr);
}

TEST_F(ShellFixture, ThePageSavesBeforeExitOnceItListensOrTheLimitEndsTheWait) {
  // Before the page has loaded, and after it loaded but before its listeners
  // exist, there is nothing to save: the exit never waits for the engine.
  bool saved = false;
  start_without_waiting();
  // This is checked without pumping, so the callback must run at once when there is no page to
  // save.
  the_shell->save_page([&] { saved = true; }, std::chrono::seconds(30));
  EXPECT_TRUE(saved) << "the page had not even loaded";
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(view()) && webkit_web_view_get_uri(view()) != nullptr;
  }));
  saved = false;
  // Once loaded, the page with no listeners is not waited on either.
  the_shell->save_page([&] { saved = true; }, std::chrono::seconds(30));
  EXPECT_TRUE(saved) << "no listener yet";

  // Listening: the exit waits for the page's own save, and only for it.
  run_js(view(), R"JS(
    window.finishSave = null;
    window.__PELORYX__.listen('pelora-exit', () => new Promise(r => { window.finishSave = r; }));
    window.__PELORYX__.listenersReady();
    return 1;)JS");
  // save_page only waits once the shell's event channel reports the page as listening.
  ASSERT_TRUE(pump_until([&] { return the_shell->events()->listening(); }));
  saved = false;
  the_shell->save_page([&] { saved = true; }, std::chrono::seconds(30));
  // Waits until the exit listener has actually run.
  ASSERT_TRUE(
      pump_until([&] { return run_js(view(), "return window.finishSave !== null;") == true; }));
  pump_for(100);
  // Even after the exit listener has run, the callback must hold until the listener's promise
  // settles.
  EXPECT_FALSE(saved) << "the page is still saving";
  run_js(view(), "window.finishSave(); return 1;");
  EXPECT_TRUE(pump_until([&] { return saved; }));

  // A page that never finishes: the limit ends the wait.
  saved = false;
  // Clears the old resolver. The next exit event stores a new one that nobody calls, so only the
  // time limit can end the wait.
  run_js(view(), "window.finishSave = null; return 1;");
  the_shell->save_page([&] { saved = true; }, std::chrono::milliseconds(300));
  // A 300 ms limit must end the wait well within the 30 s pump.
  EXPECT_TRUE(pump_until([&] { return saved; }, 30000));
}

TEST_F(ShellFixture, AHeldEventReachesThePageOnlyAsItsLatestPayloadWhenReleased) {
  start();
  core::set_event_sink(the_shell->events());
  run_js(view(), R"JS(
    window.seen = [];
    window.__PELORYX__.listen('hardware-metrics', p => window.seen.push('hw' + p.cpu));
    window.__PELORYX__.listen('test-event', p => window.seen.push('t' + p.i));
    await window.__PELORYX__.holdEvent('hardware-metrics', true);
    return 1;)JS");
  // Three of each kind are sent while hardware-metrics is held.
  for (int i = 1; i <= 3; ++i) {
    core::emit_event("hardware-metrics", Json{{"cpu", i}});
    core::emit_event("test-event", Json{{"i", i}});
  }
  // The events that are not held arrive; the held one wakes nobody.
  ASSERT_TRUE(pump_until([&] { return run_js(view(), "return window.seen.length;") == 3; }, 10000));
  pump_for(300);
  EXPECT_EQ(run_js(view(), "return window.seen;"), Json::parse(R"(["t1","t2","t3"])"));

  // Released: the latest sample only, then every new one as it comes.
  run_js(view(), "await window.__PELORYX__.holdEvent('hardware-metrics', false); return 1;");
  core::emit_event("hardware-metrics", Json{{"cpu", 4}});
  ASSERT_TRUE(pump_until([&] { return run_js(view(), "return window.seen.length;") == 5; }, 10000));
  pump_for(200);
  EXPECT_EQ(run_js(view(), "return window.seen;"), Json::parse(R"(["t1","t2","t3","hw3","hw4"])"));
  core::set_event_sink(nullptr);
}

// The scheduler's prayer times reach the page each time, the same times
// again included.
TEST_F(ShellFixture, EveryPrayerUpdateReachesThePageAndANewPageGetsItToo) {
  start();
  core::set_event_sink(the_shell->events());
  const std::string listen = R"JS(
    window.prayers = [];
    window.__PELORYX__.listen('pelora-prayer-update', p => window.prayers.push(p.minutes_to_next));
    window.__PELORYX__.listen('test-event', () => window.prayers.push('end'));
    window.__PELORYX__.listenersReady();
    return 1;)JS";
  run_js(view(), listen);
  // The repeated 12 and 11 values must each arrive. Prayer updates are not deduplicated by
  // payload.
  for (int minutes : {12, 12, 11, 11, 12}) {
    core::emit_event("pelora-prayer-update", Json{{"minutes_to_next", minutes}});
  }
  // The test event marks the end. It must land after all five updates, which confirms their order.
  core::emit_event("test-event", Json::object());
  ASSERT_TRUE(
      pump_until([&] { return run_js(view(), "return window.prayers.length;") == 6; }, 10000));
  pump_for(200);
  EXPECT_EQ(run_js(view(), "return window.prayers;"),
            Json::parse(R"([12, 12, 11, 11, 12, "end"])"));

  // A reloaded page has seen nothing yet.
  webkit_web_view_reload(view());
  // After the reload the old page's globals are gone. The script then waits for the bridge to be
  // injected again before listening.
  ASSERT_TRUE(pump_until(
      [&] { return run_js(view(), "return window.prayers === undefined;") == true; }, 10000));
  ASSERT_TRUE(pump_until(
      [&] { return run_js(view(), "return typeof window.__PELORYX__?.listen;") == "function"; },
      10000));
  run_js(view(), listen);
  // The reloaded page's new listener must receive the next update like the first page did.
  core::emit_event("pelora-prayer-update", Json{{"minutes_to_next", 12}});
  ASSERT_TRUE(
      pump_until([&] { return run_js(view(), "return window.prayers.length;") == 1; }, 10000));
  core::set_event_sink(nullptr);
}

TEST_F(ShellFixture, PolicyAdmitsHashedScriptsOnlyAndBlocksOutsideFetches) {
  start();
  // Loading the page must record no policy violations.
  EXPECT_EQ(run_js(view(), "return window.violations;"), Json::array());
  const Json blocked = run_js(view(), R"JS(
    try { await fetch('https://127.0.0.1:9/'); return 'fetched'; } catch (e) { return window.violations; })JS");
  // The fetch to an outside origin must be blocked, and `connect-src` must be the only directive
  // reported.
  EXPECT_EQ(blocked, Json::array({"connect-src"}));
  // The served document carries its nonce instead of the placeholder.
  EXPECT_EQ(run_js(view(), "return document.querySelector('style').nonce.length > 10;"), true);
  // A zero body margin shows the nonce-bearing style was actually applied, not just tagged.
  EXPECT_EQ(run_js(view(), "return getComputedStyle(document.body).marginTop;"), "0px");
}

TEST_F(ShellFixture, AnInlineScriptChangedAfterHashingStaysBlocked) {
  const std::string hashed =
      "<html><head><script>window.ran = 1;</script></head><body></body></html>";
  const std::string changed =
      "<html><head><script>window.ran = 2;</script></head><body></body></html>";
  auto original = shell::AssetTable::from_files({{"index.html", hashed}});
  auto tampered = shell::AssetTable::from_files({{"index.html", changed}});
  // Keeps both source tables alive for as long as the combined table is in use.
  struct Both {
    std::shared_ptr<const shell::AssetTable> a, b;
    shell::AssetTable table;
  };
  // Combines the changed document's entries with the original document's script hashes. The
  // changed inline script then no longer matches any allowed hash.
  auto both =
      std::make_shared<Both>(Both{original, tampered,
                                  shell::AssetTable(shell::AssetTableData{
                                      tampered->data().entries, tampered->data().count,
                                      original->data().hashes, original->data().hash_count})});
  // The aliasing pointer shares ownership of the whole Both object while pointing only at its
  // combined table.
  start(std::shared_ptr<const shell::AssetTable>(both, &both->table));
  EXPECT_EQ(run_js(view(), "return typeof window.ran;"), "undefined");

  // The first shell is dropped before the second one starts.
  the_shell.reset();
  start(original);
  // With entries and hashes from the same document, the script runs. This shows the block above
  // came from the mismatch alone.
  EXPECT_EQ(run_js(view(), "return window.ran;"), 1);
}

TEST_F(ShellFixture, LocalFilesLoadThroughTheAssetSchemeOnlyInsideTheScope) {
  // 1 x 1 PNG.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9c, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0xa7, 0x35, 0x81,
      0x84, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const std::string bytes(reinterpret_cast<const char*>(png), sizeof png);
  const std::string inside = home.home() + "/Pictures/Peloryx/a b.png";
  const std::string outside = home.root() + "/elsewhere/b.png";
  write_file(inside, bytes);
  write_file(outside, bytes);
  // TempHome lives under /tmp, which the $TEMP pattern covers.
  ScopedEnv tmp("TMPDIR", home.root() + "/tmp");
  std::filesystem::create_directories(home.root() + "/tmp");
  start();
  const std::string script = R"JS(
    const load = (p) => new Promise(ok => { const i = new Image(); i.onload = () => ok(i.width); i.onerror = () => ok('error');
                                            i.src = window.__PELORYX__.convertFileSrc(p); });
    return [await load(a), await load(b)];)JS";
  // Each path is embedded through `Json(...).dump()`, which quotes and escapes it as a valid
  // JavaScript string literal. That includes the space in `a b.png`.
  const Json result = run_js(view(), "const a = " + Json(inside).dump() +
                                         "; const b = " + Json(outside).dump() + ";" + script);
  // The picture inside the scope loads with its width of 1. The copy outside the scope fails to
  // load.
  EXPECT_EQ(result, Json::array({1, "error"}));
}

// Replies hold the page's JavaScript context: releasing one on a worker tears
// that context down off the GUI thread. Every thread of this process shares
// one processor during the burst, and the GUI thread runs at real-time
// priority where allowed, so a worker is preempted by the GUI thread it has
// just woken, between answering and dropping its job.
TEST_F(ShellFixture, EveryReplyIsReleasedOnTheGuiThread) {
  // Each get_water reply is delayed by a random 50 to 450 µs, so answers finish on workers at
  // scattered moments.
  commands->bind("get_water", [](const core::CommandCall&) -> Json {
    std::this_thread::sleep_for(std::chrono::microseconds(50 + std::rand() % 400));
    return 1;
  });
  start();
  // Picks the first processor this process may use, so every thread can be forced onto it.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  // Applies the processor set to each thread listed under `/proc/self/task`, including threads the
  // engine started itself.
  const auto pin_all_threads = [](const cpu_set_t& set) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      sched_setaffinity(std::stoi(task.path().filename().string()), sizeof set, &set);
    }
  };
  // Release counters are process-wide, so only the change from this baseline counts.
  const auto before = shell::Shell::reply_releases();
  constexpr int kCalls = 400;
  pin_all_threads(one);
  sched_param realtime{};
  realtime.sched_priority = 1;
  // Real-time priority may be refused without privilege. `raised` records whether it must be
  // undone afterwards.
  const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime) == 0;
  // The loop blocks in poll as the program's own does, so an answer wakes it
  // at once (the usual test pump sleeps between turns).
  bool answered = false;
  // Sends 400 calls, with odd indices calling get_water and even indices calling get_todos, so
  // kCalls releases are expected.
  webkit_web_view_call_async_javascript_function(
      view(), R"JS(
    const calls = [];
    for (let i = 0; i < 400; i++) calls.push(window.__PELORYX__.invoke(i % 2 ? 'get_water' : 'get_todos'));
    await Promise.all(calls);)JS",
      -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        *static_cast<bool*>(data) = true;
      },
      &answered);
  // A blocking iteration could otherwise sleep indefinitely. This tick wakes the loop at least
  // every 100 ms so the deadline is still checked.
  const guint tick = g_timeout_add(
      100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto released = [&] {
    const auto now = shell::Shell::reply_releases();
    return now.on_gui + now.elsewhere - before.on_gui - before.elsewhere;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for two things: the page's Promise.all to finish and all 400 replies to be released.
  while (!(answered && released() >= kCalls) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  sched_param normal{};
  if (raised) pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  // Restores the original processor set and scheduling before any assertion can return early.
  pin_all_threads(all);
  ASSERT_TRUE(answered) << "the page's calls were not all answered";
  ASSERT_GE(released(), static_cast<uint64_t>(kCalls));
  const auto after = shell::Shell::reply_releases();
  // No reply may be released on a worker thread. Exactly 400 must be released on the GUI thread.
  EXPECT_EQ(after.elsewhere - before.elsewhere, 0u) << "replies released on worker threads";
  EXPECT_EQ(after.on_gui - before.on_gui, static_cast<uint64_t>(kCalls));
}
