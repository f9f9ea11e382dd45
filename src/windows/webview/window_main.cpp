// The Windows program with its window: the page in WebView2 over the same
// core as the headless program.
#include "windows/webview/runtime.hpp"

namespace webview = peloryx::windows::webview;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything else, the data folder and the database included: without
  // WebView2 there is no window to run, so nothing may be touched.
  const webview::RuntimeCheck runtime = webview::check_webview2_runtime();
  if (!runtime.ready()) {
    webview::report_fatal(runtime.problem);
    return webview::kFatalExitCode;
  }
  // The core and the window start here.
  return 0;
}
