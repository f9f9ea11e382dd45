#pragma once
// The host's inner state, one concern per file: the engine and its view
// (host.cpp), the page's two hosts (host_requests.cpp), the bridge, drops
// and the exit handshake (host_bridge.cpp).
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_scope.hpp"
#include "shell/page_reload.hpp"
#include "util/report.hpp"
#include "windows/webview/com.hpp"
#include "windows/webview/host.hpp"

namespace peloryx::windows {

// `uri` is the page's origin or lies on it.
bool is_page_origin(std::string_view uri);

// Runs the body of an engine callback: no exception may cross into the
// engine, so one is written to the log instead.
template <class Fn>
HRESULT guarded(const char* what, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    util::report_unexpected(std::string(what) + " gagal", std::current_exception());
  }
  return S_OK;
}

struct WebViewHost::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(WebViewHostOptions o);

  WebViewHostOptions options;
  shell::AssetScope scope;
  std::vector<std::string> shell_hashes;

  ComPtr<ICoreWebView2Environment> environment;
  // The environment's browser process: its exit is awaited before a new
  // environment takes the same user-data folder.
  std::function<void()> stop_watching_browser;
  bool browser_exited = false;
  bool awaiting_browser_exit = false;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> view;
  std::vector<std::function<void()>> unsubscribe;  // the view's event handlers
  // Each view's number: what belongs to an older one (an answer, an event
  // of its engine) is dropped.
  uint64_t generation = 0;
  bool creating = false;
  bool closed = false;
  // The page said its listeners are attached.
  bool page_ready = false;

  // Reloads after a lost engine process, and new tries after a failed
  // creation of the engine (the same waits).
  shell::PageReloadPolicy reloads;
  shell::PageReloadPolicy creations;
  uint64_t reload_timer = 0;

  // The current drag over the window.
  bool drag_active = false;
  int drag_x = 0, drag_y = 0;
  std::vector<std::string> drag_paths;

  // The page's saves before exit, by the id its acknowledgement carries.
  struct ExitWait {
    std::function<void()> done;
    uint64_t timer = 0;
  };
  std::map<uint64_t, ExitWait> exits;
  uint64_t last_exit = 0;

  // --- engine and view (host.cpp) -----------------------------------------
  void create_environment();
  void on_environment(HRESULT result, ICoreWebView2Environment* created);
  void on_controller(HRESULT result, ICoreWebView2Controller* created);
  void configure_view();
  void fail(HRESULT result, const std::string& what);
  void watch_browser_exit();
  void on_browser_exited();
  void forget_environment();
  void schedule_reload(bool new_engine);
  void drop_view();
  void load_page();
  void on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  void resize();
  // Adds an event handler of the view, removed with the view.
  template <class Handler, class Add, class Remove, class Fn>
  void listen(Add add, Remove remove, Fn fn) {
    EventRegistrationToken token{};
    auto handler = make_handler<Handler>(std::move(fn));
    if (SUCCEEDED((view.get()->*add)(handler.get(), &token))) {
      unsubscribe.push_back([target = view, remove, token] { (target.get()->*remove)(token); });
    }
  }
  // Posts one message to the page of view `for_generation`, if it is still
  // the current one.
  void post_json(uint64_t for_generation, const std::string& json);

  // --- the page's two hosts (host_requests.cpp) ----------------------------
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);

  // --- bridge, drops and exit (host_bridge.cpp) -----------------------------
  HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(uint64_t for_generation, const Json& id, const core::CommandResult& result);
  void on_drag(const Json& message, ICoreWebView2WebMessageReceivedEventArgs* args);
  void emit_window_event(const char* name, core::WindowEvent::Kind kind, bool with_paths);
  void save_page(std::function<void()> done, std::chrono::milliseconds limit);
  void finish_exit(uint64_t id);
  void finish_all_exits();
};

// The system's native open dialog for the page's options.
void open_file_dialog_windows(HWND owner, const Json& options,
                              std::function<void(const Json&)> done);

}  // namespace peloryx::windows
