#pragma once
// The page in WebView2 on one window: the engine reached only through the
// SDK's COM interfaces, the page's two hosts (its files and the local files
// of the asset scope), the command bridge, the page's events, files dropped
// on the window, reloads after a lost engine process, and the page's last
// save before the program ends. Everything here runs on the GUI thread (the
// thread of the window's message loop, with COM initialised as a
// single-threaded apartment) unless it says otherwise.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/command_table.hpp"
#include "core/services.hpp"
#include "shell/app_config.hpp"
#include "shell/asset_scope.hpp"
#include "shell/page_event_queue.hpp"

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace peloryx::windows {

// The page's origin and the asset host, in the http form that WebView2
// reaches the shell's schemes by (the content policy names the asset host).
inline constexpr const char* kWebViewPageOrigin = "http://peloryx.localhost";
inline constexpr const char* kWebViewAssetOrigin = "http://asset.localhost";

// The page's events in WebView2 (the bookkeeping is PageEventQueue's): each
// one a message {"event": name, "payload": payload}. Made before the host
// and installed as core's event sink; the host attaches itself while it has
// a page. emit() may be called from any thread.
class WebViewEventSink : public shell::PageEventQueue {
 public:
  // GUI thread: where messages go (nothing: events are dropped).
  void attach(std::function<void(const std::string& message_json)> post);

 protected:
  // Posting a message never runs page script inside the call, so from the
  // GUI thread an event goes out at once.
  void schedule(std::function<void()> job) override;
  void deliver(const std::string& name, const std::string& payload_json) override;

 private:
  std::function<void(const std::string&)> m_post;  // GUI thread only
};

// Starts creating the engine's environment: calls
// CreateCoreWebView2EnvironmentWithOptions (or a stand-in) with `handler`
// and answers its result. The handler is called later on the GUI thread.
using EnvironmentFactory =
    std::function<HRESULT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

// One-shot timers on the GUI thread and the monotonic clock they run by.
struct HostTimers {
  std::function<int64_t()> now_us;
  // Calls `fire` once after `delay_ms` on the GUI thread; answers an id
  // that is never 0.
  std::function<uint64_t(uint32_t delay_ms, std::function<void()> fire)> start;
  std::function<void(uint64_t id)> cancel;
};
// SetTimer on the calling thread's message loop, and GetTickCount64.
HostTimers system_timers();

struct WebViewHostOptions {
  HWND window = nullptr;
  EnvironmentFactory create_environment;
  std::shared_ptr<const shell::AppContext> context;
  core::CommandTable* commands = nullptr;
  std::shared_ptr<WebViewEventSink> events;  // made when absent
  // Native drag-and-drop, for the subsystems that act on it (the
  // composition root passes it to Services::handle_window_event).
  std::function<void(const core::WindowEvent&)> window_events;
  shell::ScopeVariables scope_variables;  // the asset scope's folders
#ifdef NDEBUG
  bool developer_tools = false;
#else
  bool developer_tools = true;
#endif
  // The engine could not be started (no runtime, or it failed): the HRESULT
  // and a text for the log. Also after a lost browser process when making
  // a new one fails.
  std::function<void(HRESULT, const std::string&)> on_engine_failed;

  // What the system does, replaceable for tests (each defaults to the real
  // thing when empty).
  HostTimers timers;  // system_timers()
  // An address of a granted form, opened with the system's handler
  // (system_opener(): ShellExecuteExW).
  std::function<void(const std::string& url)> open_outside;
  // The native open dialog (IFileOpenDialog) with the page's options
  // {multiple, directory, title, filters}; `done` gets null when cancelled,
  // else the list of chosen paths.
  std::function<void(const Json& options, std::function<void(const Json&)> done)> open_dialog;
  // The page asked to close its window (WM_CLOSE to the window).
  std::function<void()> close_window;
};

class WebViewHost {
 public:
  // Starts creating the environment and, on it, the controller on the
  // window; the page loads once the bridge script is in place.
  explicit WebViewHost(WebViewHostOptions options);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  const std::shared_ptr<WebViewEventSink>& events() const;

  // The window's client area changed (WM_SIZE): the view takes all of it.
  void resize();
  // The window moved (WM_MOVE): the engine places its pop-ups anew.
  void moved();
  // The window was activated: keyboard focus goes into the page.
  void focus();

  // Tells the page that the program is about to end ("pelora-exit", after
  // the events still queued) and calls `done` once its listeners have
  // finished, or after `limit` when the page does not answer; at once when
  // no page is listening.
  void save_page(std::function<void()> done,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

  // True while a view exists (between the controller's creation and a lost
  // browser process).
  bool has_view() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> m_impl;
};

}  // namespace peloryx::windows
