/*
 * A test fixture that runs the real shell against a private X display. SetUp makes the shared app
 * state and command table. It binds the window commands through a lookup that yields the window
 * only while a shell exists, and adds three sample commands. start_without_waiting builds the
 * shell and its window from an asset table, the embedded app config and the temp home's data
 * directory. start also waits for the page and its bridge. TearDown undoes this in reverse.
 */
#pragma once
// The real shell (window, web view, schemes, bridge) on a private display,
// serving a test page of our own through the same machinery.
#include <memory>
#include <string>

#include "contract/command_args.hpp"
#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/errors.hpp"
#include "gui_harness.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window.hpp"
#include "shell/window_commands.hpp"
#include "support/temp_home.hpp"

namespace peloryx::testing {

// Tests read what the page collects: window.violations holds each CSP directive that was violated,
// and window.got holds each 'test-event' payload.
inline const char* kTestPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8">
<script>window.violations = []; document.addEventListener('securitypolicyviolation', e => window.violations.push(e.violatedDirective)); window.got = []; window.__PELORYX__.listen('test-event', p => window.got.push(p));</script>
<style nonce="__PELORYX_STYLE_NONCE__">html,body{background:transparent!important;margin:0}</style>
</head><body><div id="n">Peloryx</div></body></html>)HTML";

class ShellFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "no private X display";
    state = std::make_shared<core::AppState>();
    commands = std::make_unique<core::CommandTable>(state);
    // The lookup gives null until the_shell is set, so window commands run before start find no
    // window.
    shell::bind_window_commands(
        *commands, shell::shell_monitors,
        [this]() -> shell::CommandWindow* { return the_shell ? the_window.get() : nullptr; });
    commands->bind("get_todos", [](const core::CommandCall&) -> Json {
      return Json::array({Json{{"id", 1}, {"title", "Tulis laporan"}}});
    });
    commands->bind("add_todo", [](const core::CommandCall& c) -> Json {
      // A call without a title answers with an empty title, not an error.
      return Json{{"title", c.args.get(core::arg::add_todo::kTitle).value_or("")}};
    });
    commands->bind("delete_todo", [](const core::CommandCall&) -> Json {
      // Always throws, so tests can follow a command's failure path.
      throw CommandError("Gagal menghapus tugas");
    });
  }

  void start(std::shared_ptr<const shell::AssetTable> table = nullptr) {
    start_without_waiting(std::move(table));
    // A view that has not begun loading also reports not loading, so a set URI is required as
    // well.
    ASSERT_TRUE(pump_until([&] {
      return !webkit_web_view_is_loading(view()) && webkit_web_view_get_uri(view()) != nullptr;
    }));
    ASSERT_EQ(run_js(view(), "return typeof window.__PELORYX__;"), "object");
  }

  // The shell and its window, with the page's load only just asked for.
  void start_without_waiting(std::shared_ptr<const shell::AssetTable> table = nullptr) {
    if (!table)
      table = shell::AssetTable::from_files(
          {{"index.html", kTestPage}, {"app.js", "export const a = 1;"}});
    // Kept here because the context holds only a raw pointer to the table, which must outlive the
    // shell.
    assets = table;
    auto context = std::make_shared<shell::AppContext>();
    context->config = shell::parse_app_config(shell::embedded_app_config_json());
    context->assets = assets.get();
    shell::ShellOptions options;
    options.context = context;
    options.commands = commands.get();
    options.state = state;
    options.data_dir = home.data_dir();
    options.scope_variables = shell::scope_variables_from_environment(context->config.identifier);
    options.window_events = [this](const core::WindowEvent& e) { window_events.push_back(e); };
    the_shell = std::make_unique<shell::Shell>(std::move(options));
    the_window = std::make_unique<shell::ShellWindow>(*the_shell);
  }

  void TearDown() override {
    // The window is built on the shell, so it goes first.
    the_window.reset();
    the_shell.reset();
    if (commands) commands->shutdown();
    pump_for(20);
  }

  WebKitWebView* view() { return the_shell->view(); }

  TempHome home;
  std::shared_ptr<core::AppState> state;
  std::unique_ptr<core::CommandTable> commands;
  std::shared_ptr<const shell::AssetTable> assets;
  std::unique_ptr<shell::Shell> the_shell;
  std::unique_ptr<shell::ShellWindow> the_window;  // the_shell as the window commands see it
  std::vector<core::WindowEvent> window_events;
};

}  // namespace peloryx::testing
