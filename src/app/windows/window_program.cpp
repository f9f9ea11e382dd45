/*
 * Runs the Windows program with its window. run_window_program fills one process-wide Running
 * record and builds the core through install_window, which binds the window commands and puts
 * set_up_window, the event sink and the page-saving hook into the services. It then calls the
 * setup step directly, starts the background tasks and runs the message loop. Callbacks reach the
 * window and host only through running() and test each for null. They capture the state weakly and
 * do nothing once it is gone.
 */
#include "app/windows/window_program.hpp"

#include <memory>

#include "app/windows/app_windows.hpp"
#include "core/events.hpp"
#include "core/lifecycle.hpp"
#include "core/restart.hpp"
#include "shell/app_config.hpp"
#include "util/gui_thread.hpp"
#include "util/report.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"
#include "windows/webview/runtime.hpp"
#include "windows/window_win32.hpp"

namespace peloryx::windows {
namespace {

struct Running {
  EnvironmentFactory create_environment;
  std::shared_ptr<const shell::AppContext> context;
  std::shared_ptr<WebViewEventSink> events;
  std::unique_ptr<WindowsApp> app;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<WebViewHost> host;
};

Running& running() {
  // Never deleted, so a late callback still finds the record; its window and host stay null until
  // set_up_window fills them.
  static auto* r = new Running;  // immortal: worker threads may still ask during exit
  return *r;
}

// The subsystems' answer to a window event (files dropped, focus). No
// command waits on it: a failure goes to the log.
void handle_window_event(const std::weak_ptr<core::AppState>& weak_state,
                         const core::WindowEvent& event) {
  auto state = weak_state.lock();
  Running& r = running();
  // A null hook is allowed: with no subsystem handling window events the event is dropped.
  if (!state || !r.app || !r.app->services.handle_window_event) return;
  try {
    r.app->services.handle_window_event(*state, event);
  } catch (...) {
    util::report_unexpected("Peristiwa jendela gagal ditangani", std::current_exception());
  }
}

void leave(const std::weak_ptr<core::AppState>& weak_state, int code) {
  auto state = weak_state.lock();
  Running& r = running();
  // With the state gone the close does nothing, since exit_app needs the state.
  if (state && r.app) core::exit_app(*state, r.app->services, code);
}

void set_up_window(const core::SetupContext& setup) {
  Running& r = running();
  std::weak_ptr<core::AppState> weak_state = setup.state;

  MainWindowEvents window_events;
  // The window is made before the host (the host needs its handle), so a resize or move in that
  // gap finds a null host and is skipped.
  window_events.resized = [](int, int) {
    if (WebViewHost* host = running().host.get()) host->resize();
  };
  window_events.moved = [] {
    if (WebViewHost* host = running().host.get()) host->moved();
  };
  window_events.window_event = [weak_state](const core::WindowEvent& event) {
    if (event.kind == core::WindowEvent::Kind::Focused) {
      if (WebViewHost* host = running().host.get()) host->focus();
    }
    handle_window_event(weak_state, event);
  };
  // Closing the window (Alt+F4) leaves as exit_app does: the page saves first.
  window_events.close_requested = [weak_state] { leave(weak_state, 0); };
  r.window = std::make_unique<MainWindow>(r.context->config.window, std::move(window_events));
  set_main_window(r.window.get());

  WebViewHostOptions options;
  options.window = r.window->handle();
  options.create_environment = r.create_environment;
  options.context = r.context;
  options.commands = setup.commands;
  options.events = r.events;
  options.window_events = [weak_state](const core::WindowEvent& event) {
    handle_window_event(weak_state, event);
  };
  options.scope_variables = shell::scope_variables_from_environment(r.context->config.identifier);
  // Posted rather than called: the close runs later on the window's own message loop, outside the
  // host's callback.
  options.close_window = [] {
    if (MainWindow* window = running().window.get()) PostMessageW(window->handle(), WM_CLOSE, 0, 0);
  };
  // Without an engine there is no page to show: a fatal stop, as a web
  // process that never starts is on Linux.
  options.on_engine_failed = [weak_state](HRESULT, const std::string& text) {
    webview::report_fatal(to_wide("WebView2 gagal dimulai: " + text));
    // Leaves through exit_app with the fatal status rather than stopping at once, so the exit runs
    // the same steps as a normal close.
    leave(weak_state, core::kFatalExitStatus);
  };
  r.host = std::make_unique<WebViewHost>(std::move(options));
  place_window_for_setup(*r.window);
}

void install_window(core::Registry& registry) {
  bind_window_commands_windows(registry.commands, [] { return main_window(); });
  registry.services.event_sink = running().events;
  registry.services.setup_window = set_up_window;
  // May be called off the GUI thread; the host is used only on it. Without a host there is no page
  // to save, so `done` runs at once.
  registry.services.save_before_exit = [](std::function<void()> done) {
    util::post_to_gui([done = std::move(done)]() mutable {
      if (WebViewHost* host = running().host.get())
        host->save_page(std::move(done));
      else
        done();
    });
  };
}

}  // namespace

std::unique_ptr<WindowsApp> build_window_program() {
  return build_windows_app(install_window);
}

int run_window_program(EnvironmentFactory create_environment) {
  Running& r = running();
  r.create_environment = std::move(create_environment);
  util::set_gui_thread();
  r.events = std::make_shared<WebViewEventSink>();
  r.context = shell::build_context();
  r.app = build_window_program();

  // The setup step: the loop below is ready as soon as it runs, and the
  // engine answers through it.
  core::set_event_sink(r.app->services.event_sink);
  // setup_window was set by install_window, so it is never null here. It runs before the loop,
  // unlike the idle callback on Linux.
  const core::SetupContext setup{r.app->state, r.app->commands.get()};
  r.app->services.setup_window(setup);
  start_background_tasks(*r.app);

  const int code = run_main_loop_windows();
  // Runs after the loop returns and before the code is answered, so the exit steps run on every
  // normal end.
  handle_run_exit_windows(*r.app);
  return code;
}

}  // namespace peloryx::windows
