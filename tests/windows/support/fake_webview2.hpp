/*
 * Imitates the WebView2 runtime for host tests, built on the SDK's interfaces. FakeEngine gives
 * the host an environment factory; each environment it makes builds a FakeController around a
 * fresh FakeWebView, and the engine keeps every environment and controller so a test can reach the
 * newest ones. The host registers handlers through add_/remove_ methods that HandlerList stores by
 * token. The engine's page_posts, request, navigation_cancelled, new_window_handled, process_fails
 * and browser_exits build argument objects, fire them at the newest view or environment, then read
 * back what the handlers wrote. Members outside this path return E_NOTIMPL, and most setters only
 * record values in public fields for assertions.
 */
#pragma once
// A stand-in for the WebView2 engine, built on the SDK's own interfaces
// (WebView2.h): an environment, a controller and a web view that record
// what the host asks of them, and the event arguments, requests, responses,
// headers and dropped files the runtime would hand over. A test drives it
// as the runtime would: a message from the page, a request, a navigation,
// a lost process.
#include <shlwapi.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "windows/wide_text.hpp"
#include "windows/webview/com.hpp"
#include "windows/webview/host.hpp"

namespace peloryx::windows::test {

// Every setting reads back as TRUE until the host writes it, after which the written value is
// returned.
class FakeSettings final : public ComObject<ICoreWebView2Settings> {
 public:
  // Keyed by the property name as spelled in the macro below, for example "IsScriptEnabled".
  std::map<std::string, BOOL> values;

// Expands to one getter and setter pair. For example, put_AreDevToolsEnabled(FALSE) stores
// values["AreDevToolsEnabled"] = FALSE and a later get returns FALSE. The getter checks count
// first, so values[#name] never inserts an entry for a name that was never set.
#define PELORYX_FAKE_SETTING(name)                             \
  HRESULT STDMETHODCALLTYPE get_##name(BOOL* value) override { \
    *value = values.count(#name) ? values[#name] : TRUE;       \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##name(BOOL value) override {  \
    values[#name] = value;                                     \
    return S_OK;                                               \
  }
  // Each line gives one settings property its recording getter and setter.
  PELORYX_FAKE_SETTING(IsScriptEnabled)
  PELORYX_FAKE_SETTING(IsWebMessageEnabled)
  PELORYX_FAKE_SETTING(AreDefaultScriptDialogsEnabled)
  PELORYX_FAKE_SETTING(IsStatusBarEnabled)
  PELORYX_FAKE_SETTING(AreDevToolsEnabled)
  PELORYX_FAKE_SETTING(AreDefaultContextMenusEnabled)
  PELORYX_FAKE_SETTING(AreHostObjectsAllowed)
  PELORYX_FAKE_SETTING(IsZoomControlEnabled)
  PELORYX_FAKE_SETTING(IsBuiltInErrorPageEnabled)
#undef PELORYX_FAKE_SETTING
};

// Header lists of requests and responses ("Name: value" lines).
class FakeRequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  // An exact, case-sensitive map with one value per name, so "range" is a different header from
  // "Range".
  std::map<std::wstring, std::wstring> values;
  // A missing name returns E_INVALIDARG and leaves *value untouched, so callers must check the
  // result before using it.
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    const auto it = values.find(name);
    if (it == values.end()) return E_INVALIDARG;
    *value = engine_string(it->second);
    return S_OK;
  }
  // Enumerating headers is not supported; only lookup by exact name works.
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR,
                                       ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    *value = values.count(name) ? TRUE : FALSE;
    return S_OK;
  }
  // Setting an existing name overwrites its value rather than adding a second one.
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    values[name] = value;
    return S_OK;
  }
  // Removing an absent name is a no-op that still reports S_OK.
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    values.erase(name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator**) override {
    return E_NOTIMPL;
  }
};

// A request carrying only a URI and headers: the method is always GET and there is never a body.
class FakeRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  std::wstring uri;
  // Each request owns its own header list, which FakeEngine::request fills with a Range header
  // when one is given.
  ComPtr<FakeRequestHeaders> headers = make_com<FakeRequestHeaders>();
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    *value = engine_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override {
    uri = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* value) override {
    *value = engine_string(L"GET");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return E_NOTIMPL; }
  // Reports success with a null stream, which is how a request without a body looks to the host.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return E_NOTIMPL; }
  // The out parameter gets its own reference, so the caller's later Release stays balanced with
  // the object's own ComPtr.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** value) override {
    headers->AddRef();
    *value = headers.get();
    return S_OK;
  }
};

// What the host answered a request with.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  // Whatever stream the host passed to CreateWebResourceResponse; it may be null.
  ComPtr<IStream> content;
  int status = 0;
  std::wstring reason;
  std::wstring headers;  // as given to CreateWebResourceResponse

  // The whole content stream.
  std::string body() const {
    std::string out;
    if (!content) return out;
    LARGE_INTEGER start{};
    content->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG got = 0;
    while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
      out.append(buffer, got);
    return out;
  }
  // One header's value, or nothing.
  std::optional<std::string> header(const std::string& name) const {
    const std::string text = to_utf8_lossy(headers);
    size_t at = 0;
    while (at <= text.size()) {
      // For a last line without a trailing CRLF, find returns npos, which min clamps to the text's
      // end.
      const size_t end = std::min(text.find("\r\n", at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
      // Skips the two-byte CRLF. After the last line, at passes text.size() and the loop ends; an
      // empty header string checks one empty line and then stops.
      at = end + 2;
    }
    return std::nullopt;
  }

  // May hand out a null stream; it adds a reference only when there is one.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** value) override {
    if (content) content->AddRef();
    *value = content.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* value) override {
    content = ComPtr<IStream>(value);
    return S_OK;
  }
  // Response headers cannot be read through the interface; tests read them with header() from the
  // string given at creation.
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* value) override {
    *value = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* value) override {
    *value = engine_string(reason);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason = value;
    return S_OK;
  }
};

// response stays null until a handler calls put_Response; FakeEngine::request reads it back after
// firing.
class FakeResourceArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ComPtr<FakeRequest> request = make_com<FakeRequest>();
  ComPtr<ICoreWebView2WebResourceResponse> response;
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** value) override {
    request->AddRef();
    *value = request.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** value) override {
    if (response) response->AddRef();
    *value = response.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    response = ComPtr<ICoreWebView2WebResourceResponse>(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  // Every request reports the ALL context, whatever filter the host registered.
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* value) override {
    *value = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    return S_OK;
  }
};

// cancel is the field the host writes; FakeEngine::navigation_cancelled reads it after the event.
// The other properties are fixed: user-initiated, not redirected, navigation id 1.
class FakeNavigationArgs final : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  std::wstring uri;
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    *value = engine_string(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
    *value = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    *value = 1;
    return S_OK;
  }
};

// by_user is set by the test before firing; handled is written by the host and read back by
// FakeEngine::new_window_handled.
class FakeNewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  std::wstring uri;
  BOOL by_user = TRUE;
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override {
    *value = engine_string(uri);
    return S_OK;
  }
  // No new view can be attached, and get_NewWindow always reports none.
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** value) override {
    *value = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
    *value = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    *value = by_user;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }
};

// A file the page handed over with its message (a dropped file).
class FakeFile final : public ComObject<ICoreWebView2File> {
 public:
  // The path is returned unchanged on every get_Path call.
  explicit FakeFile(std::wstring path) : m_path(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* value) override {
    *value = engine_string(m_path);
    return S_OK;
  }

 private:
  std::wstring m_path;
};

// The additional objects that come with a message. In page_posts, each one is a FakeFile.
class FakeObjects final : public ComObject<ICoreWebView2ObjectCollectionView> {
 public:
  std::vector<ComPtr<IUnknown>> items;
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* value) override {
    *value = static_cast<UINT32>(items.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, IUnknown** value) override {
    // An index at or past the count returns E_INVALIDARG without touching *value.
    if (index >= items.size()) return E_INVALIDARG;
    items[index]->AddRef();
    *value = items[index].get();
    return S_OK;
  }
};

// Implements the second args interface so the host can reach the dropped files through
// AdditionalObjects.
class FakeMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs2> {
 public:
  std::wstring source;
  std::wstring json;
  ComPtr<FakeObjects> objects = make_com<FakeObjects>();
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = engine_string(source);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    *value = engine_string(json);
    return S_OK;
  }
  // Fails for every message, so the host receives content only in its JSON form.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR*) override { return E_INVALIDARG; }
  HRESULT STDMETHODCALLTYPE
  get_AdditionalObjects(ICoreWebView2ObjectCollectionView** value) override {
    objects->AddRef();
    *value = objects.get();
    return S_OK;
  }

 protected:
  // Answers the first-version interface ID with this object, so a host holding only that interface
  // still reaches the same args; other IDs get nothing here.
  void* query_base(REFIID riid) override {
    return riid == IID_ICoreWebView2WebMessageReceivedEventArgs
               ? static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(this)
               : nullptr;
  }
};

class FakeProcessFailedArgs final : public ComObject<ICoreWebView2ProcessFailedEventArgs> {
 public:
  // The failure kind is fixed at construction and reported on every call.
  explicit FakeProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : m_kind(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    *value = m_kind;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
};

// One event's handlers, by registration token.
template <class Handler>
class HandlerList {
 public:
  // Tokens start at 1 and only grow, so they are never reused within a list. For example, after
  // adding 1 and 2 and removing 1, the next token is 3.
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    token->value = ++m_last;
    m_handlers[token->value] = ComPtr<Handler>(handler);
    return S_OK;
  }
  // Removing an unknown or already removed token still reports S_OK.
  HRESULT remove(EventRegistrationToken token) {
    m_handlers.erase(token.value);
    return S_OK;
  }
  size_t size() const { return m_handlers.size(); }
  template <class... A>
  void fire(A... args) {
    // Iterating a copy keeps the loop valid when a handler removes itself or another handler. A
    // handler removed during this round is still called in this round, and one added during it is
    // not called until the next. Handlers run in token order, which is registration order.
    auto copy = m_handlers;  // a handler may remove itself
    // The result each handler returns is ignored.
    for (auto& [token, handler] : copy) handler->Invoke(args...);
  }

 private:
  std::map<int64_t, ComPtr<Handler>> m_handlers;
  int64_t m_last = 0;
};

// Wires an event's add_/remove_ pair to one of the view's HandlerList fields.
#define PELORYX_FAKE_EVENT(name, Handler, list)                                                    \
  HRESULT STDMETHODCALLTYPE add_##name(Handler* handler, EventRegistrationToken* token) override { \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken token) override {                 \
    return list.remove(token);                                                                     \
  }
// For events that are not modelled, registration fails with E_NOTIMPL, so a host that checks these
// results sees an error.
#define PELORYX_FAKE_NO_EVENT(name, Handler)                                         \
  HRESULT STDMETHODCALLTYPE add_##name(Handler*, EventRegistrationToken*) override { \
    return E_NOTIMPL;                                                                \
  }                                                                                  \
  HRESULT STDMETHODCALLTYPE remove_##name(EventRegistrationToken) override {         \
    return E_NOTIMPL;                                                                \
  }

// The page's view: records what the host asks and fires the events a test
// asks for.
class FakeWebView final : public ComObject<ICoreWebView2> {
 public:
  ComPtr<FakeSettings> settings = make_com<FakeSettings>();
  // Every URI passed to Navigate, in order. get_Source reports the last one, or about:blank before
  // any.
  std::vector<std::wstring> navigations;
  std::vector<std::string> posted;  // PostWebMessageAsJson, as UTF-8
  // Recorded only. FakeEngine::request fires resource_requested for any URI whether or not a
  // filter matches it.
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::wstring> scripts;
  HandlerList<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  HandlerList<ICoreWebView2NewWindowRequestedEventHandler> new_window;
  HandlerList<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  HandlerList<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  HandlerList<ICoreWebView2ProcessFailedEventHandler> process_failed;

  // The total of all five lists, so a test can check that the host removed every handler it added.
  size_t handler_count() const {
    return navigation_starting.size() + new_window.size() + message_received.size() +
           resource_requested.size() + process_failed.size();
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** value) override {
    settings->AddRef();
    *value = settings.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    *value = engine_string(navigations.empty() ? L"about:blank" : navigations.back());
    return S_OK;
  }
  // Only records the URI; it fires no NavigationStarting. A test triggers that separately with
  // FakeEngine::navigation_cancelled.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    navigations.push_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  PELORYX_FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler,
                     navigation_starting)
  PELORYX_FAKE_NO_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  PELORYX_FAKE_NO_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  PELORYX_FAKE_NO_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  PELORYX_FAKE_NO_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  PELORYX_FAKE_NO_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  PELORYX_FAKE_NO_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  PELORYX_FAKE_NO_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  PELORYX_FAKE_NO_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  PELORYX_FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The completion handler runs synchronously, before this call returns, and every script gets
    // the same id, "script-1".
    scripts.push_back(script);
    if (handler) handler->Invoke(S_OK, L"script-1");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    // Stored as UTF-8 through a lossy conversion, so tests compare against plain strings.
    posted.push_back(to_utf8_lossy(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override { return E_NOTIMPL; }
  PELORYX_FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler,
                     message_received)
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // Reports browser process id 0 and no back or forward history.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override {
    *value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  PELORYX_FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window)
  PELORYX_FAKE_NO_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* value) override {
    *value = engine_string(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  PELORYX_FAKE_NO_EVENT(ContainsFullScreenElementChanged,
                        ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    *value = FALSE;
    return S_OK;
  }
  PELORYX_FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler,
                     resource_requested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    return E_NOTIMPL;
  }
  PELORYX_FAKE_NO_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)
};

// Records what the host does to the view's placement and lifetime: bounds, visibility, background
// colour, parent window, position notices and Close.
class FakeController final : public ComObject<ICoreWebView2Controller2> {
 public:
  // The parameter shares the member's name; the initializer moves the parameter into the member.
  explicit FakeController(ComPtr<FakeWebView> view) : view(std::move(view)) {}

  ComPtr<FakeWebView> view;
  RECT bounds{};
  BOOL visible = FALSE;
  // Empty until the host sets a colour. Until then the getter reports {255, 255, 255, 255}, which
  // is all channels at full value.
  std::optional<COREWEBVIEW2_COLOR> background;
  // Close only sets this flag; the view and its registered handlers stay in place and can still be
  // fired.
  bool closed = false;
  HWND parent = nullptr;
  int position_notices = 0;  // NotifyParentWindowPositionChanged

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) override {
    *value = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) override {
    *value = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  // The zoom factor always reads 1.0, and changing it is not supported.
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* value) override {
    *value = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  PELORYX_FAKE_NO_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  // Focus moves succeed without being recorded.
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override { return S_OK; }
  PELORYX_FAKE_NO_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  PELORYX_FAKE_NO_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  PELORYX_FAKE_NO_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  PELORYX_FAKE_NO_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* value) override {
    *value = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND value) override {
    parent = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    ++position_notices;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed = true;
    return S_OK;
  }
  // Always hands out the same view this controller was built with.
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) override {
    view->AddRef();
    *value = view.get();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* value) override {
    *value = background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR value) override {
    background = value;
    return S_OK;
  }

 protected:
  // Answers the first-version controller ID with this object, cast to that base.
  void* query_base(REFIID riid) override {
    return riid == IID_ICoreWebView2Controller ? static_cast<ICoreWebView2Controller*>(this)
                                               : nullptr;
  }
};
#undef PELORYX_FAKE_EVENT
#undef PELORYX_FAKE_NO_EVENT

// Declared ahead because FakeEnvironment keeps a reference to the engine, and its
// CreateCoreWebView2Controller, defined after FakeEngine, writes into the engine's members.
struct FakeEngine;

class FakeEnvironment final : public ComObject<ICoreWebView2Environment5> {
 public:
  // The engine must outlive every environment it made, since creating a controller writes into it.
  explicit FakeEnvironment(FakeEngine& engine) : m_engine(engine) {}
  // Public so FakeEngine::browser_exits can fire it directly.
  HandlerList<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    // Copies every argument into a new FakeResponse; null reason or header pointers become empty
    // strings. The out parameter gets its own reference before the function returns.
    auto made = make_com<FakeResponse>();
    made->content = ComPtr<IStream>(content);
    made->status = status;
    made->reason = reason ? reason : L"";
    made->headers = headers ? headers : L"";
    *response = made.get();
    (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* value) override {
    *value = engine_string(L"stand-in");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                     ICoreWebView2WebResourceRequest**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
      HWND, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetAutomationProviderForWindow(HWND, IUnknown**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return browser_exited.add(handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
    return browser_exited.remove(token);
  }

 protected:
  void* query_base(REFIID riid) override {
    // Interface IDs from the first environment version through the fourth all resolve to this
    // object cast to the fifth, which derives from each of them.
    if (riid == IID_ICoreWebView2Environment || riid == IID_ICoreWebView2Environment2 ||
        riid == IID_ICoreWebView2Environment3 || riid == IID_ICoreWebView2Environment4)
      return static_cast<ICoreWebView2Environment5*>(this);
    return nullptr;
  }

 private:
  FakeEngine& m_engine;
};

// The runtime as a whole: every environment and view made, the current one
// driven by the test.
struct FakeEngine {
  // Counts every factory call, failed ones included.
  int environments = 0;
  // Controllers from all environments, in creation order; the last one is what controller() and
  // view() return.
  std::vector<ComPtr<FakeController>> controllers;
  std::vector<ComPtr<FakeEnvironment>> made_environments;
  // The next this many environments fail to be made, with this result.
  int failures_to_come = 0;
  HRESULT failure = E_FAIL;

  // What the host is given as its environment factory.
  EnvironmentFactory factory() {
    // The lambda captures this, so the engine must outlive any use of the factory. Completion is
    // synchronous, and the factory always returns S_OK; failure reaches the host only through the
    // handler. With failures_to_come = 2, the first two calls invoke the handler with failure and
    // a null environment, and the third makes an environment, leaving environments at 3.
    return [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
      ++environments;
      if (failures_to_come > 0) {
        --failures_to_come;
        handler->Invoke(failure, nullptr);
        return S_OK;
      }
      auto environment = make_com<FakeEnvironment>(*this);
      made_environments.push_back(environment);
      handler->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(environment.get()));
      return S_OK;
    };
  }

  // The last environment's browser process (and its tree) has exited.
  void browser_exits() {
    // Requires at least one environment to have been made. It fires with null event args.
    auto& environment = *made_environments.back().get();
    environment.browser_exited.fire(
        static_cast<ICoreWebView2Environment*>(&environment),
        static_cast<ICoreWebView2BrowserProcessExitedEventArgs*>(nullptr));
  }

  // Both accessors require the host to have created at least one controller.
  FakeController& controller() { return *controllers.back().get(); }
  FakeWebView& view() { return *controllers.back()->view.get(); }

  // The page posts `json` (with chrome.webview.postMessage[WithAdditionalObjects]).
  void page_posts(const std::string& json, const std::vector<std::wstring>& files = {},
                  const std::wstring& source = L"http://peloryx.localhost/index.html") {
    // Each path becomes a FakeFile in the args' additional objects, in the order given. The source
    // defaults to the page's index URL.
    auto args = make_com<FakeMessageArgs>();
    args->source = source;
    args->json = to_wide(json);
    for (const auto& path : files) {
      auto file = make_com<FakeFile>(path);
      args->objects->items.push_back(ComPtr<IUnknown>(static_cast<ICoreWebView2File*>(file.get())));
    }
    // Fires only at the newest view.
    view().message_received.fire(
        static_cast<ICoreWebView2*>(&view()),
        static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  }

  // The view requests `uri`; the host's answer, if it gave one.
  ComPtr<FakeResponse> request(const std::string& uri,
                               std::optional<std::wstring> range = std::nullopt) {
    // A Range header is added only when range is given.
    auto args = make_com<FakeResourceArgs>();
    args->request->uri = to_wide(uri);
    if (range) args->request->headers->values[L"Range"] = *range;
    view().resource_requested.fire(
        static_cast<ICoreWebView2*>(&view()),
        static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
    // Returns null when no handler supplied a response. Otherwise the cast assumes the response
    // came from FakeEnvironment::CreateWebResourceResponse and is therefore a FakeResponse.
    if (!args->response) return nullptr;
    return ComPtr<FakeResponse>(static_cast<FakeResponse*>(args->response.get()));
  }

  // A navigation starts; true when the host cancelled it.
  bool navigation_cancelled(const std::string& uri) {
    auto args = make_com<FakeNavigationArgs>();
    args->uri = to_wide(uri);
    view().navigation_starting.fire(
        static_cast<ICoreWebView2*>(&view()),
        static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
    // True only when a handler set cancel to exactly TRUE.
    return args->cancel == TRUE;
  }

  // The page asks for a new window; true when the host handled it.
  bool new_window_handled(const std::string& uri, bool by_user) {
    auto args = make_com<FakeNewWindowArgs>();
    args->uri = to_wide(uri);
    // The test chooses whether the request counts as user-initiated; the host's decision comes
    // back through handled.
    args->by_user = by_user ? TRUE : FALSE;
    view().new_window.fire(static_cast<ICoreWebView2*>(&view()),
                           static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    return args->handled == TRUE;
  }

  void process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Fires a failure of the given kind at the newest view's process_failed handlers.
    auto args = make_com<FakeProcessFailedArgs>(kind);
    view().process_failed.fire(static_cast<ICoreWebView2*>(&view()),
                               static_cast<ICoreWebView2ProcessFailedEventArgs*>(args.get()));
  }
};

// Each call makes a new view and controller, records the parent window, appends the controller to
// the engine and completes synchronously with S_OK. One environment can make several controllers,
// and the newest becomes the engine's current one.
inline HRESULT STDMETHODCALLTYPE FakeEnvironment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  auto controller = make_com<FakeController>(make_com<FakeWebView>());
  controller->parent = parent;
  m_engine.controllers.push_back(controller);
  handler->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
  return S_OK;
}

}  // namespace peloryx::windows::test
