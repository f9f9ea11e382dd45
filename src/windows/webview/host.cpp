// The engine and its view on the window: environment, controller, the
// view's settings, navigation policy and reloads after a lost process.
#include "windows/webview/host_impl.hpp"

#include <cstdio>
#include <thread>
#include <utility>

#include "shell/bridge_script.hpp"
#include "shell/html_scripts.hpp"
#include "shell/opener.hpp"
#include "util/gui_thread.hpp"
#include "windows/opener_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

// One-shot timers of the thread's message loop, by SetTimer id.
std::map<UINT_PTR, std::function<void()>>& system_timer_jobs() {
  // Allocated once and never freed; each entry is removed when its timer fires or is cancelled.
  static auto* jobs = new std::map<UINT_PTR, std::function<void()>>;
  return *jobs;
}

void CALLBACK on_system_timer(HWND, UINT, UINT_PTR id, DWORD) {
  // A SetTimer timer repeats until it is killed, so it is killed first to make it one-shot.
  KillTimer(nullptr, id);
  auto& jobs = system_timer_jobs();
  const auto it = jobs.find(id);
  // A cancelled timer whose message was already queued finds no entry here.
  if (it == jobs.end()) return;
  // The job is moved out and erased before it runs, so it may start new timers or cancel ids
  // without touching a live map entry.
  auto job = std::move(it->second);
  jobs.erase(it);
  job();
}

// An address of a granted form, with the system's handler for it.
void open_with_system(const std::string& url) {
  // An empty answer means the address was opened; any error is only printed.
  const std::string error = system_opener().open(to_wide(url));
  if (!error.empty())
    std::fprintf(stderr, "[Peloryx] Alamat tidak dapat dibuka: %s: %s\n", url.c_str(),
                 error.c_str());
}

}  // namespace

// --- the event sink ----------------------------------------------------------

void WebViewEventSink::attach(std::function<void(const std::string& message_json)> post) {
  // A null `post` detaches, and `deliver` then drops events.
  m_post = std::move(post);
}

void WebViewEventSink::schedule(std::function<void()> job) {
  util::post_to_gui(std::move(job));
}

void WebViewEventSink::deliver(const std::string& name, const std::string& payload_json) {
  if (!m_post) return;
  // The name "ready" with the payload {"x":1} becomes {"event":"ready","payload":{"x":1}}. The
  // payload is spliced in as it is, so it must already be JSON.
  m_post("{\"event\":" + dump_json(Json(name)) + ",\"payload\":" + payload_json + "}");
}

HostTimers system_timers() {
  HostTimers timers;
  // Milliseconds since boot times 1000 gives microseconds: 1500 ms becomes 1,500,000.
  timers.now_us = [] { return static_cast<int64_t>(GetTickCount64()) * 1000; };
  timers.start = [](uint32_t delay_ms, std::function<void()> fire) -> uint64_t {
    // A thread timer with no window; the system picks the id, and on_system_timer runs from this
    // thread's message loop.
    const UINT_PTR id = SetTimer(nullptr, 0, delay_ms, on_system_timer);
    if (id == 0) {
      // No timer to be had: a thread waits instead (it cannot be cancelled).
      std::thread([delay_ms, fire = std::move(fire)]() mutable {
        Sleep(delay_ms);
        util::post_to_gui(std::move(fire));
      }).detach();
      // An id of 0 means "not cancellable": `cancel` below ignores it, and the thread still fires
      // later.
      return 0;
    }
    system_timer_jobs()[id] = std::move(fire);
    return id;
  };
  timers.cancel = [](uint64_t id) {
    if (id == 0) return;
    KillTimer(nullptr, static_cast<UINT_PTR>(id));
    system_timer_jobs().erase(static_cast<UINT_PTR>(id));
  };
  return timers;
}

bool is_page_origin(std::string_view uri) {
  const std::string_view origin(kWebViewPageOrigin);
  // The origin followed by "/", "?" or "#", or the origin alone, passes. The same text followed by
  // any other character, as in a longer host name, does not.
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                     uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// --- the host ------------------------------------------------------------------

WebViewHost::Impl::Impl(WebViewHostOptions o)
    : options(std::move(o)),
      scope(options.context->config.asset_scope, options.scope_variables),
      shell_hashes{shell::sha256_source_expression(shell::kBridgeScript)} {
  if (!options.events) options.events = std::make_shared<WebViewEventSink>();
  // Only `start` is checked; if it is missing, the whole set of timers is replaced with the
  // system's.
  if (!options.timers.start) options.timers = system_timers();
  if (!options.open_outside) options.open_outside = open_with_system;
  if (!options.open_dialog) {
    options.open_dialog = [window = options.window](const Json& dialog_options,
                                                    std::function<void(const Json&)> done) {
      open_file_dialog_windows(window, dialog_options, std::move(done));
    };
  }
  if (!options.close_window) {
    options.close_window = [window = options.window] { PostMessageW(window, WM_CLOSE, 0, 0); };
  }
}

WebViewHost::WebViewHost(WebViewHostOptions options)
    : m_impl(std::make_shared<Impl>(std::move(options))) {
  // Creation is asynchronous: the view exists only after the environment and controller callbacks
  // succeed.
  m_impl->create_environment();
}

WebViewHost::~WebViewHost() {
  // Set first, so any creation or reload callback that still arrives returns without acting.
  m_impl->closed = true;
  if (m_impl->reload_timer) m_impl->options.timers.cancel(m_impl->reload_timer);
  m_impl->reload_timer = 0;
  // Nobody is left to answer: whoever waits for the page's save goes on.
  m_impl->finish_all_exits();
  // The view goes before the environment, the order drop_view and forget_environment are used in
  // elsewhere too.
  m_impl->drop_view();
  m_impl->forget_environment();
}

const std::shared_ptr<WebViewEventSink>& WebViewHost::events() const {
  return m_impl->options.events;
}

void WebViewHost::resize() {
  m_impl->resize();
}

void WebViewHost::moved() {
  // Before creation finishes, or after a lost process, there is no controller and this does
  // nothing.
  if (m_impl->controller) m_impl->controller->NotifyParentWindowPositionChanged();
}

void WebViewHost::focus() {
  if (m_impl->controller)
    m_impl->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

bool WebViewHost::has_view() const {
  return static_cast<bool>(m_impl->view);
}

void WebViewHost::save_page(std::function<void()> done, std::chrono::milliseconds limit) {
  m_impl->save_page(std::move(done), limit);
}

// A failed creation is tried again with the waits of a lost page; only
// when they are used up does the program hear of it.
void WebViewHost::Impl::fail(HRESULT result, const std::string& what) {
  // Cleared so that create_environment may run again, whether from the retry timer or later.
  creating = false;
  drop_view();
  forget_environment();
  // A closed host never retries; otherwise the creation policy gives the next wait, or nothing
  // once its attempts are used up.
  const auto delay = closed ? std::nullopt : creations.on_terminated(options.timers.now_us());
  if (!delay) {
    std::fprintf(stderr, "[Peloryx] WebView2 tidak dapat dijalankan: %s (HRESULT 0x%08lx)\n",
                 what.c_str(), static_cast<unsigned long>(result));
    if (options.on_engine_failed) options.on_engine_failed(result, what);
    return;
  }
  std::fprintf(stderr,
               "[Peloryx] WebView2 tidak dapat dijalankan: %s (HRESULT 0x%08lx); dicoba lagi dalam "
               "%u ms (percobaan %d dari %d)\n",
               what.c_str(), static_cast<unsigned long>(result), *delay, creations.attempts(),
               shell::PageReloadPolicy::kMaxAttempts);
  std::weak_ptr<Impl> weak = weak_from_this();
  // The timer holds only a weak pointer, so a pending retry does not keep a destroyed host alive.
  reload_timer = options.timers.start(*delay, [weak] {
    auto self = weak.lock();
    if (!self || self->closed) return;
    // Cleared before creating, so a later failure can schedule its own timer.
    self->reload_timer = 0;
    self->create_environment();
  });
}

void WebViewHost::Impl::watch_browser_exit() {
  // Reset for each new environment, since the flag describes the browser process of the current
  // one.
  browser_exited = false;
  auto with_exit = environment.query<ICoreWebView2Environment5>();
  if (!with_exit) return;  // an older runtime: nothing to wait for
  std::weak_ptr<Impl> weak = weak_from_this();
  auto handler = make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
      [weak](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
        return guarded("Akhir proses peramban", [&] {
          if (auto self = weak.lock()) self->on_browser_exited();
          return S_OK;
        });
      });
  EventRegistrationToken token{};
  if (SUCCEEDED(with_exit->add_BrowserProcessExited(handler.get(), &token))) {
    // Kept only when registration succeeded; without it, on_process_failed rebuilds at once
    // instead of waiting for the exit.
    stop_watching_browser = [with_exit, token] { with_exit->remove_BrowserProcessExited(token); };
  }
}

// The SDK's rule: a new environment on the same user-data folder only once
// the old browser process (and its whole tree) has exited.
void WebViewHost::Impl::on_browser_exited() {
  browser_exited = true;
  forget_environment();
  // Only a lost browser that on_process_failed chose to wait for leads to a reload here.
  if (!awaiting_browser_exit || closed) return;
  awaiting_browser_exit = false;
  schedule_reload(true);
}

void WebViewHost::Impl::forget_environment() {
  if (auto stop = std::exchange(stop_watching_browser, nullptr)) stop();
  environment.reset();
}

void WebViewHost::Impl::create_environment() {
  // Guards against a second creation while one is under way, and against any creation after close.
  if (creating || closed) return;
  creating = true;
  std::weak_ptr<Impl> weak = weak_from_this();
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* created) -> HRESULT {
        if (auto self = weak.lock()) self->on_environment(result, created);
        return S_OK;
      });
  const HRESULT started =
      options.create_environment ? options.create_environment(handler.get()) : E_NOTIMPL;
  if (FAILED(started)) fail(started, "lingkungan WebView2 tidak dapat dibuat");
}

void WebViewHost::Impl::on_environment(HRESULT result, ICoreWebView2Environment* created) {
  // An answer that arrives after close, or after a failure has already cleared `creating`, is
  // ignored.
  if (closed || !creating) return;
  if (FAILED(result) || !created) {
    fail(FAILED(result) ? result : E_FAIL, "lingkungan WebView2 tidak dapat dibuat");
    return;
  }
  // This constructor adds a reference, so the environment outlives the callback's borrowed
  // pointer.
  environment = ComPtr<ICoreWebView2Environment>(created);
  watch_browser_exit();
  std::weak_ptr<Impl> weak = weak_from_this();
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      [weak](HRESULT result, ICoreWebView2Controller* made) -> HRESULT {
        if (auto self = weak.lock()) self->on_controller(result, made);
        return S_OK;
      });
  const HRESULT started = environment->CreateCoreWebView2Controller(options.window, handler.get());
  if (FAILED(started)) fail(started, "tampilan WebView2 tidak dapat dibuat");
}

void WebViewHost::Impl::on_controller(HRESULT result, ICoreWebView2Controller* made) {
  if (closed || !creating) return;
  if (FAILED(result) || !made) {
    fail(FAILED(result) ? result : E_FAIL, "tampilan WebView2 tidak dapat dibuat");
    return;
  }
  // A success resets the creation policy, so a later failure starts again from the first wait.
  creating = false;
  creations = {};
  controller = ComPtr<ICoreWebView2Controller>(made);
  // A controller that yields no view counts as a failed creation and is released before fail runs.
  if (FAILED(controller->get_CoreWebView2(view.put())) || !view) {
    controller.reset();
    fail(E_FAIL, "tampilan WebView2 tidak dapat dibuat");
    return;
  }
  // The handlers of an earlier view captured an older number, so their events are ignored from now
  // on.
  ++generation;
  configure_view();
}

void WebViewHost::Impl::configure_view() {
  // Handlers below that compare `gen` stop acting once drop_view or a newer view bumps
  // `generation`.
  const uint64_t gen = generation;
  std::weak_ptr<Impl> weak = weak_from_this();
  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The developer tools and the default context menus both follow the same option.
    settings->put_AreDevToolsEnabled(options.developer_tools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(options.developer_tools ? TRUE : FALSE);
  }
  // Where the page paints nothing, the desktop shows through.
  if (auto with_colour = controller.query<ICoreWebView2Controller2>()) {
    with_colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  }
  resize();

  listen<ICoreWebView2NavigationStartingEventHandler>(
      &ICoreWebView2::add_NavigationStarting, &ICoreWebView2::remove_NavigationStarting,
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        // The page stays on its own origin.
        if (!is_page_origin(take_engine_string(uri))) args->put_Cancel(TRUE);
        return S_OK;
      });
  listen<ICoreWebView2NewWindowRequestedEventHandler>(
      &ICoreWebView2::add_NewWindowRequested, &ICoreWebView2::remove_NewWindowRequested,
      [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
        // Nothing opens inside; a link the person followed opens outside.
        args->put_Handled(TRUE);
        LPWSTR uri = nullptr;
        args->get_Uri(&uri);
        const std::string url = take_engine_string(uri);
        BOOL by_user = FALSE;
        args->get_IsUserInitiated(&by_user);
        auto self = weak.lock();
        // An address opens outside only while the host lives, the person started the request and
        // its form is granted; otherwise the new window is just suppressed.
        if (self && by_user &&
            shell::url_form_allowed(self->options.context->config.open_url_forms, url)) {
          self->options.open_outside(url);
        }
        return S_OK;
      });
  listen<ICoreWebView2WebMessageReceivedEventHandler>(
      &ICoreWebView2::add_WebMessageReceived, &ICoreWebView2::remove_WebMessageReceived,
      [weak, gen](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
        auto self = weak.lock();
        if (!self || self->generation != gen) return S_OK;
        return guarded("Pesan halaman", [&] { return self->on_message(args); });
      });
  listen<ICoreWebView2WebResourceRequestedEventHandler>(
      &ICoreWebView2::add_WebResourceRequested, &ICoreWebView2::remove_WebResourceRequested,
      [weak, gen](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        auto self = weak.lock();
        if (!self || self->generation != gen) return S_OK;
        return guarded("Permintaan halaman", [&] { return self->on_web_resource_requested(args); });
      });
  listen<ICoreWebView2ProcessFailedEventHandler>(
      &ICoreWebView2::add_ProcessFailed, &ICoreWebView2::remove_ProcessFailed,
      [weak, gen](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
        auto self = weak.lock();
        if (!self || self->generation != gen) return S_OK;
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        // A failure whose kind cannot be read is ignored.
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        return guarded("Pemulihan halaman", [&] {
          self->on_process_failed(kind);
          return S_OK;
        });
      });
  // Every request of the view comes here: the page's two hosts are served,
  // anything else is refused.
  view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  // Each message is tagged with this view's number, so post_json drops it once the view has been
  // replaced.
  options.events->attach([weak, gen](const std::string& json) {
    if (auto self = weak.lock()) self->post_json(gen, json);
  });
  controller->put_IsVisible(TRUE);

  // The page loads once the bridge is in place for every document.
  auto loaded = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [weak, gen](HRESULT result, LPCWSTR) -> HRESULT {
        auto self = weak.lock();
        // The bridge's registration may finish after the view has gone or been replaced; then
        // nothing loads.
        if (!self || self->generation != gen || !self->view) return S_OK;
        if (FAILED(result)) {
          // A bridge that failed to install is only reported; the page still loads without it.
          std::fprintf(stderr, "[Peloryx] Skrip jembatan tidak terpasang (HRESULT 0x%08lx)\n",
                       static_cast<unsigned long>(result));
        }
        self->load_page();
        return S_OK;
      });
  const std::wstring script = to_wide(shell::kBridgeScript);
  // The script is registered before Navigate so it runs in the first document too; if registration
  // cannot even start, the page loads without waiting.
  if (FAILED(view->AddScriptToExecuteOnDocumentCreated(script.c_str(), loaded.get()))) load_page();
}

void WebViewHost::Impl::resize() {
  if (!controller) return;
  RECT area{};
  // The view fills the window's whole client area.
  GetClientRect(options.window, &area);
  controller->put_Bounds(area);
}

void WebViewHost::Impl::load_page() {
  page_ready = false;
  drag_active = false;
  // The page's state is cleared before navigating; it becomes ready again only when the new page
  // says so.
  options.events->release_holds();
  if (!view) return;
  const std::wstring url =
      to_wide(std::string(kWebViewPageOrigin) + "/" + options.context->config.window.page);
  view->Navigate(url.c_str());
}

void WebViewHost::Impl::post_json(uint64_t for_generation, const std::string& json) {
  // A message from an earlier view, or with no view at all, is dropped.
  if (!view || for_generation != generation) return;
  view->PostWebMessageAsJson(to_wide(json).c_str());
}

void WebViewHost::Impl::drop_view() {
  // Detached first, so no event is posted into a view that is closing.
  options.events->attach(nullptr);
  for (auto& remove : unsubscribe) remove();
  unsubscribe.clear();
  if (controller) controller->Close();
  view.reset();
  controller.reset();
  page_ready = false;
  drag_active = false;
  // Bumped so that callbacks still bound to the dropped view ignore their events.
  ++generation;
}

// The page lives in processes of the engine that can crash or be killed.
// Without them the window stays blank, so the page is loaded again (in a new
// engine when the browser process itself is gone); on its "ready" the kept
// events are replayed, as at start.
void WebViewHost::Impl::on_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const bool browser_gone = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  // Other processes (GPU, utilities) come back by themselves.
  if (!browser_gone && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return;
  page_ready = false;
  // A lost renderer leaves the view usable, so the same view reloads.
  if (!browser_gone) {
    schedule_reload(false);
    return;
  }
  drop_view();  // the view died with its browser
  // With an exit watch and a browser not yet gone, the rebuild waits for on_browser_exited.
  // Without a watch (an older runtime), or once the exit has been seen, it happens at once.
  if (stop_watching_browser && !browser_exited) {
    awaiting_browser_exit = true;  // on_browser_exited() goes on
    return;
  }
  forget_environment();
  schedule_reload(true);
}

void WebViewHost::Impl::schedule_reload(bool new_engine) {
  // At most one reload waits at a time; failures during the wait add nothing.
  if (reload_timer) return;
  const char* what = new_engine ? "Proses peramban WebView2" : "Proses web";
  const auto delay = reloads.on_terminated(options.timers.now_us());
  // Once the policy's attempts are used up, the window stays blank and only this message remains.
  if (!delay) {
    std::fprintf(stderr,
                 "[Peloryx] %s berhenti tiba-tiba; halaman sudah %d kali dimuat ulang, tidak "
                 "dicoba lagi\n",
                 what, reloads.attempts());
    return;
  }
  std::fprintf(
      stderr,
      "[Peloryx] %s berhenti tiba-tiba; halaman dimuat ulang dalam %u ms (percobaan %d dari "
      "%d)\n",
      what, *delay, reloads.attempts(), shell::PageReloadPolicy::kMaxAttempts);
  std::weak_ptr<Impl> weak = weak_from_this();
  reload_timer = options.timers.start(*delay, [weak] {
    auto self = weak.lock();
    if (!self || self->closed) return;
    self->reload_timer = 0;
    // The policy is told when the reload happened, measured on the same clock as the failures.
    self->reloads.on_reloaded(self->options.timers.now_us());
    // A view still exists only after a lost renderer; after a lost browser, a whole new engine is
    // created.
    if (self->view) {
      self->load_page();
    } else {
      self->create_environment();
    }
  });
}

}  // namespace peloryx::windows
