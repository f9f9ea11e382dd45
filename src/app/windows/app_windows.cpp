/*
 * Builds the Windows program on the start-up steps every platform shares: Winsock is started and
 * the embedded sounds become the asset lookup before any module binds, then the database opens
 * under the Windows data folder. An optional `install_window` binds onto the same command table
 * and services after every module has bound. The two functions below run the registered background
 * tasks and exit steps against that same state.
 */
#include "app/windows/app_windows.hpp"

#include <filesystem>

#include "core/assets.hpp"
#include "core/lifecycle.hpp"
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
  auto app = std::make_unique<WindowsApp>();
  app::build_program(*app, db_path);
  // Runs after build_program, so the window's hooks (event sink, setup step, save hook) replace
  // whatever a module put in the same Services fields.
  if (install_window) {
    core::Registry registry{*app->commands, app->services};
    install_window(registry);
  }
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
