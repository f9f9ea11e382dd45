#include "app/windows/app_windows.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/app.hpp"
#include "core/assets.hpp"
#include "core/lifecycle.hpp"
#include "core/schema.hpp"
#include "windows/embedded_sounds.hpp"
#include "windows/folders.hpp"
#include "windows/socket_stream_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {

std::unique_ptr<WindowsApp> build_windows_app(
    const std::function<void(core::Registry&)>& install_window) {
  start_winsock();
  // A window host that embeds the page installs its own lookup over it.
  core::set_asset_lookup(embedded_sound);
  const std::string db_path = to_utf8_lossy(
      (std::filesystem::path(to_wide(get_data_dir_windows())) / L"peloryx.db").wstring());
  core::OpenedDatabase opened{core::Database::open_in_memory(), true};
  try {
    opened = core::open_app_database(db_path);
  } catch (const core::DbError& e) {
    std::fprintf(stderr, "Critical: SQLite fallback failed: %s\n", e.what());
    std::fflush(stderr);
    std::exit(101);
  }
  app::prepare_database_for_start(opened.db);

  auto app = std::make_unique<WindowsApp>();
  app->state = std::make_shared<core::AppState>();
  app->state->db = std::make_shared<core::SharedDatabase>(std::move(opened.db));
  app->state->db_in_memory = opened.in_memory;
  app->commands = std::make_unique<core::CommandTable>(app->state);
  core::Registry registry{*app->commands, app->services};
  app::install_modules(registry, *app->state);
  if (install_window) install_window(registry);
  return app;
}

void start_background_tasks(WindowsApp& app) {
  const core::SetupContext context{app.state, app.commands.get()};
  for (const auto& start : app.services.background_tasks) start(context);
}

void handle_run_exit_windows(WindowsApp& app) {
  core::handle_run_exit(*app.state, app.services);
}

}  // namespace peloryx::windows
