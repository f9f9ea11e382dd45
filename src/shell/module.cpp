#include "shell/module.hpp"

#include <memory>

#include "core/assets.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "shell/assets.hpp"
#include "util/gui_thread.hpp"
#include "shell/shell.hpp"
#include "shell/shell_window.hpp"
#include "shell/window_commands.hpp"
#include "util/report.hpp"

namespace peloryx::shell {
namespace {

struct Installed {
  std::shared_ptr<const AppContext> context;
  core::Services* services = nullptr;
  std::shared_ptr<PageEventSink> events;
  std::unique_ptr<Shell> shell;         // lives until the process ends
  std::unique_ptr<ShellWindow> window;  // the shell as the window commands see it
};

Installed& installed() {
  static auto* i = new Installed;  // immortal: worker threads may still ask during exit
  return *i;
}

}  // namespace

void install(core::Registry& registry) {
  Installed& state = installed();
  state.services = &registry.services;
  bind_window_commands(registry.commands, shell_monitors,
                       []() -> CommandWindow* { return installed().window.get(); });
  registry.services.main_window = []() -> GtkWidget* {
    Shell* shell = installed().shell.get();
    return shell ? GTK_WIDGET(shell->window()) : nullptr;
  };
  // Native playback uses the page's own embedded sound files.
  registry.services.asset_lookup = [](std::string_view key) { return lookup_asset(key); };
  state.events = std::make_shared<PageEventSink>();
  registry.services.event_sink = state.events;

  registry.services.setup_window = [](const core::SetupContext& setup) {
    Installed& s = installed();
    auto events = s.events;
    ShellOptions options;
    options.context = s.context;
    options.commands = setup.commands;
    options.state = setup.state;
    options.events = events;
    options.data_dir = core::get_data_dir();
    options.scope_variables = scope_variables_from_environment(s.context->config.identifier);
    std::weak_ptr<core::AppState> weak_state = setup.state;
    options.window_events = [weak_state](const core::WindowEvent& event) {
      auto app = weak_state.lock();
      core::Services* services = installed().services;
      if (app && services && services->handle_window_event) {
        try {
          services->handle_window_event(*app, event);
        } catch (...) {
          // No command waits on a window event: the failure goes to the log.
          util::report_unexpected("Peristiwa jendela gagal ditangani", std::current_exception());
        }
      }
    };
    s.shell = std::make_unique<Shell>(std::move(options));
    s.window = std::make_unique<ShellWindow>(*s.shell);
    place_for_setup(*s.window, shell_monitors);
  };

  registry.services.save_before_exit = [](std::function<void()> done) {
    util::post_to_gui([done = std::move(done)]() mutable {
      if (Shell* shell = installed().shell.get())
        shell->save_page(std::move(done));
      else
        done();
    });
  };

  // The configuration is built last, once everything is registered.
  util::set_gui_thread();
  state.context = build_context();
}

}  // namespace peloryx::shell
