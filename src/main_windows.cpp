// The Windows program with its window: the page in WebView2 over the same
// core as the headless program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/windows/window_program.hpp"
#include "core/restart.hpp"
#include "windows/folders.hpp"
#include "windows/main_loop_windows.hpp"
#include "windows/webview/runtime.hpp"
#include "windows/wide_text.hpp"

namespace windows = peloryx::windows;
namespace webview = peloryx::windows::webview;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else, the data folder and the database included: without
  // WebView2 there is no window to run, so nothing may be touched.
  const webview::RuntimeCheck runtime = webview::check_webview2_runtime();
  if (!runtime.ready()) {
    webview::report_fatal(runtime.problem);
    return peloryx::core::kFatalExitStatus;
  }
  // The engine keeps its profile in the program's data folder, not beside
  // the executable (which may not be writable).
  const std::wstring profile =
      (std::filesystem::path(windows::to_wide(windows::get_data_dir_windows())) / L"webview")
          .wstring();
  const auto create = runtime.loader.create_environment;
  const int code = windows::run_window_program(
      [create, profile](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
        return create(nullptr, profile.c_str(), nullptr, handler);
      });
  // Background threads never end by themselves; leave without waiting.
  windows::leave_process(code);
}
