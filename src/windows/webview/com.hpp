#pragma once
// What COM code needs beside the WebView2 SDK's interfaces (mingw-w64 has
// no WRL): an owning pointer, the interface ids by type, completion and
// event handlers made from functions, and the engine's strings.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>

#include <WebView2.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace peloryx::windows {

// The id of each interface used through QueryInterface or implemented here.
template <class T>
const IID& iid_of();

#define PELORYX_COM_IID(name)        \
  template <>                        \
  inline const IID& iid_of<name>() { \
    return IID_##name;               \
  }
PELORYX_COM_IID(IUnknown)
PELORYX_COM_IID(ICoreWebView2)
PELORYX_COM_IID(ICoreWebView2Environment)
PELORYX_COM_IID(ICoreWebView2Environment2)
PELORYX_COM_IID(ICoreWebView2Environment3)
PELORYX_COM_IID(ICoreWebView2Environment4)
PELORYX_COM_IID(ICoreWebView2Environment5)
PELORYX_COM_IID(ICoreWebView2Controller)
PELORYX_COM_IID(ICoreWebView2Controller2)
PELORYX_COM_IID(ICoreWebView2Settings)
PELORYX_COM_IID(ICoreWebView2File)
PELORYX_COM_IID(ICoreWebView2Deferral)
PELORYX_COM_IID(ICoreWebView2HttpRequestHeaders)
PELORYX_COM_IID(ICoreWebView2HttpResponseHeaders)
PELORYX_COM_IID(ICoreWebView2NavigationStartingEventArgs)
PELORYX_COM_IID(ICoreWebView2NewWindowRequestedEventArgs)
PELORYX_COM_IID(ICoreWebView2ObjectCollectionView)
PELORYX_COM_IID(ICoreWebView2ProcessFailedEventArgs)
PELORYX_COM_IID(ICoreWebView2WebMessageReceivedEventArgs)
PELORYX_COM_IID(ICoreWebView2WebMessageReceivedEventArgs2)
PELORYX_COM_IID(ICoreWebView2WebResourceRequest)
PELORYX_COM_IID(ICoreWebView2WebResourceRequestedEventArgs)
PELORYX_COM_IID(ICoreWebView2WebResourceResponse)
PELORYX_COM_IID(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)
PELORYX_COM_IID(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler)
PELORYX_COM_IID(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler)
PELORYX_COM_IID(ICoreWebView2NavigationStartingEventHandler)
PELORYX_COM_IID(ICoreWebView2NewWindowRequestedEventHandler)
PELORYX_COM_IID(ICoreWebView2WebMessageReceivedEventHandler)
PELORYX_COM_IID(ICoreWebView2WebResourceRequestedEventHandler)
PELORYX_COM_IID(ICoreWebView2ProcessFailedEventHandler)
PELORYX_COM_IID(ICoreWebView2BrowserProcessExitedEventHandler)
#undef PELORYX_COM_IID

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT: as a plain pointer would
  // Takes a new reference to `p`.
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  // Takes over the reference that `p` already holds.
  static ComPtr adopt(T* p) {
    ComPtr out;
    out.m_p = p;
    return out;
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
  ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  void reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // For an out parameter: drops what is held first.
  T** put() {
    reset();
    return &m_p;
  }
  template <class U>
  ComPtr<U> query() const {
    ComPtr<U> out;
    if (m_p) m_p->QueryInterface(iid_of<U>(), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* m_p = nullptr;
};

// Reference counting and QueryInterface for a class of ours that
// implements `Interfaces` (each derived from IUnknown; the first answers
// for IUnknown). An interface that one of them extends is answered by
// query_base().
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  virtual ~ComObject() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown) {
      *out = static_cast<First*>(this);
    } else {
      ((riid == iid_of<Interfaces>() ? (*out = static_cast<Interfaces*>(this), true) : false) ||
       ...);
    }
    if (!*out) *out = query_base(riid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // The object as the interface `riid` that one of `Interfaces` extends.
  virtual void* query_base(REFIID) { return nullptr; }

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
  std::atomic<ULONG> m_refs{1};
};

// A new object of ours, its first reference owned by the answer.
template <class T, class... Args>
ComPtr<T> make_com(Args&&... args) {
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

namespace detail {
template <class Method>
struct InvokeArgs;
template <class C, class... A>
struct InvokeArgs<HRESULT (STDMETHODCALLTYPE C::*)(A...)> {
  using type = std::tuple<A...>;
};

template <class Interface, class Args>
class Handler;
template <class Interface, class... A>
class Handler<Interface, std::tuple<A...>> final : public ComObject<Interface> {
 public:
  explicit Handler(std::function<HRESULT(A...)> fn) : m_fn(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return m_fn(args...); }

 private:
  std::function<HRESULT(A...)> m_fn;
};
}  // namespace detail

// A completion or event handler whose Invoke calls `fn` with its arguments.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn fn) {
  using Args = typename detail::InvokeArgs<decltype(&Interface::Invoke)>::type;
  return ComPtr<Interface>::adopt(new detail::Handler<Interface, Args>(std::move(fn)));
}

// A string the engine handed over (CoTaskMemAlloc), as UTF-8; freed here.
std::string take_engine_string(LPWSTR text);

// A copy of `text` for the engine to free (CoTaskMemAlloc), for objects of
// ours that answer the SDK's string properties.
LPWSTR engine_string(std::wstring_view text);

}  // namespace peloryx::windows
