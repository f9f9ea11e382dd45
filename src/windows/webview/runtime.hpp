#pragma once
// WebView2 before anything else starts: its loader DLL from the program's
// own folder, and whether a WebView2 Runtime is installed at all. Without
// either the program stops with a message the user can act on.
#include <winsock2.h>
#include <windows.h>

#include <WebView2.h>

#include <string>

namespace peloryx::windows::webview {

// The loader's entry points, typed as WebView2.h declares them.
using CreateEnvironmentWithOptions = decltype(&::CreateCoreWebView2EnvironmentWithOptions);
using GetAvailableBrowserVersionString = decltype(&::GetAvailableCoreWebView2BrowserVersionString);

// WebView2Loader.dll, loaded once and kept until the process ends.
struct WebView2Loader {
  HMODULE module = nullptr;
  CreateEnvironmentWithOptions create_environment = nullptr;
  GetAvailableBrowserVersionString available_browser_version = nullptr;
};

struct RuntimeCheck {
  WebView2Loader loader;  // both entry points set whenever the loader loaded
  std::wstring version;   // the installed runtime's version
  std::wstring problem;   // why the program cannot start; empty when it can
  bool ready() const { return problem.empty(); }
};

// The folder of the running executable, without a trailing backslash.
std::wstring executable_folder();

// Loads "WebView2Loader.dll" by its full path in `folder` (never through the
// search path) and asks it for the installed runtime's version.
RuntimeCheck check_webview2_runtime(const std::wstring& folder);
inline RuntimeCheck check_webview2_runtime() {
  return check_webview2_runtime(executable_folder());
}

// Whether someone reads what goes to `error`: a console, a pipe or a file
// (not NUL or another device, nor a missing handle).
bool standard_error_is_read(HANDLE error);

// Shows a message that stops the program: on standard error when someone
// reads it (started from a console or by another program), else in a
// message box (started from Explorer, or with standard error sent to NUL).
void report_fatal(const std::wstring& message);

}  // namespace peloryx::windows::webview
