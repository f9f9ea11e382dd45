#pragma once
// A private X display (Xvfb) per test process, GTK on it, and helpers that
// pump the GUI loop with a time limit and run script in the real web view.
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/x_session.hpp"
#include "util/json.hpp"

namespace peloryx::testing {

class PrivateDisplay {
 public:
  // Starts Xvfb 2560x1024 on a free display number and points DISPLAY at it.
  static bool ensure() {
    static PrivateDisplay display;
    return display.m_ok;
  }

 private:
  PrivateDisplay() {
    if (!m_display.ok()) return;
    ::setenv("DISPLAY", m_display.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("NO_AT_BRIDGE", "1", 1);
    gdk_set_allowed_backends("x11");
    m_ok = gtk_init_check(nullptr, nullptr);
  }
  VirtualDisplay m_display{2560, 1024};
  bool m_ok = false;
};

// Pumps the GUI loop until `done` holds or the limit passes.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(1000);
  }
  return true;
}

inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// Runs an async function body in the page and answers its JSON result.
inline Json run_js(WebKitWebView* view, const std::string& body, int timeout_ms = 60000) {
  struct State {
    bool done = false;
    std::string json;
    std::string error;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          if (jsc_value_is_undefined(value)) {
            s->json = "null";
          } else {
            char* text = jsc_value_to_json(value, 0);
            s->json = text ? text : "null";
            g_free(text);
          }
          g_object_unref(value);
        } else {
          s->error = error ? error->message : "unknown";
          if (error) g_error_free(error);
        }
        s->done = true;
      },
      &state);
  if (!pump_until([&] { return state.done; }, timeout_ms)) {
    ADD_FAILURE() << "script timed out: " << body;
    return nullptr;
  }
  if (!state.error.empty()) {
    ADD_FAILURE() << "script failed: " << state.error;
    return nullptr;
  }
  return Json::parse(state.json);
}

// Adds a RandR monitor on GDK's own connection (such monitors live as long
// as the connection that made them). A monitor named like an existing one
// replaces it.
// With `claim_output`, the monitor takes over the screen's output, so the
// automatic full-screen monitor goes away.
inline bool set_randr_monitor(const char* name, int x, int y, int width, int height,
                              bool claim_output = false) {
  using Alloc = void* (*)(Display*, int);
  using Set = void (*)(Display*, Window, void*);
  auto alloc = reinterpret_cast<Alloc>(dlsym(RTLD_DEFAULT, "XRRAllocateMonitor"));
  auto set = reinterpret_cast<Set>(dlsym(RTLD_DEFAULT, "XRRSetMonitor"));
  if (!alloc || !set) return false;
  struct MonitorInfo {  // XRRMonitorInfo
    Atom name;
    Bool primary, automatic;
    int noutput, x, y, width, height, mwidth, mheight;
    XID* outputs;
  };
  using Free = int (*)(void*);
  auto free_x = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "XFree"));
  if (!free_x) return false;
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  auto* info = static_cast<MonitorInfo*>(alloc(dpy, 0));
  info->name = gdk_x11_get_xatom_by_name_for_display(display, name);
  info->x = x;
  info->y = y;
  info->width = width;
  info->height = height;
  info->mwidth = width / 4;
  info->mheight = height / 4;
  XID output = 0;
  if (claim_output) {
    struct Resources {  // XRRScreenResources, leading fields
      Time timestamp, config_timestamp;
      int ncrtc;
      XID* crtcs;
      int noutput;
      XID* outputs;
    };
    using Get = Resources* (*)(Display*, Window);
    using FreeRes = void (*)(Resources*);
    auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "XRRGetScreenResourcesCurrent"));
    auto free_res = reinterpret_cast<FreeRes>(dlsym(RTLD_DEFAULT, "XRRFreeScreenResources"));
    if (!get || !free_res) return false;
    Resources* res = get(dpy, gdk_x11_get_default_root_xwindow());
    if (!res || res->noutput < 1) return false;
    output = res->outputs[0];
    free_res(res);
    info->noutput = 1;
    info->primary = True;
    info->outputs = &output;
  }
  set(dpy, gdk_x11_get_default_root_xwindow(), info);
  info->outputs = nullptr;
  info->noutput = 0;
  free_x(info);
  gdk_display_sync(display);
  return true;
}

// The display's RandR monitors as the server reports them (GDK leaves out
// monitors without an output, which is all Xvfb can add).
template <class Geometry>
std::vector<Geometry> randr_monitors(std::optional<size_t>* primary) {
  struct MonitorInfo {
    Atom name;
    Bool primary, automatic;
    int noutput, x, y, width, height, mwidth, mheight;
    XID* outputs;
  };
  using Get = MonitorInfo* (*)(Display*, Window, Bool, int*);
  using Free = void (*)(MonitorInfo*);
  auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, "XRRGetMonitors"));
  auto free_monitors = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "XRRFreeMonitors"));
  std::vector<Geometry> out;
  if (primary) *primary = std::nullopt;
  if (!get || !free_monitors) return out;
  GdkDisplay* display = gdk_display_get_default();
  int count = 0;
  MonitorInfo* list =
      get(gdk_x11_display_get_xdisplay(display), gdk_x11_get_default_root_xwindow(), True, &count);
  for (int i = 0; i < count; ++i) {
    Geometry g;
    g.name = gdk_x11_get_xatom_name_for_display(display, list[i].name);
    g.x = list[i].x;
    g.y = list[i].y;
    g.width = static_cast<uint32_t>(list[i].width);
    g.height = static_cast<uint32_t>(list[i].height);
    g.scale = 1;
    if (list[i].primary && primary) *primary = out.size();
    out.push_back(g);
  }
  if (list) free_monitors(list);
  return out;
}

}  // namespace peloryx::testing
