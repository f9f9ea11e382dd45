#pragma once
// Owning handles for what GLib and cairo hand out (descriptors are in
// unique_handle.hpp, which builds on every platform): each frees its
// resource exactly once, when it is reset or goes, so an early return or an
// exception never leaks one and no path frees one twice.
#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <utility>

#include "util/unique_handle.hpp"

namespace peloryx::util {

// A unique_ptr deleter that calls `Free`, for any C type freed by one call.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

// One reference of a GObject (T is the instance type, GdkPixbuf say).
template <typename T>
using ObjectPtr = Owned<T, g_object_unref>;

// Takes over `object`, sinking a floating reference first (a new
// GtkWidget's is floating; most objects' are not).
template <typename T>
ObjectPtr<T> adopt_object(T* object) {
  if (object && g_object_is_floating(object)) g_object_ref_sink(object);
  return ObjectPtr<T>(object);
}

using ContextPtr = Owned<GMainContext, g_main_context_unref>;
using SurfacePtr = Owned<cairo_surface_t, cairo_surface_destroy>;

// A GSource that is attached to a context: destroyed (it never fires again)
// and its reference dropped.
struct SourceDestroy {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using AttachedSource = std::unique_ptr<GSource, SourceDestroy>;

struct SourceIdTraits {
  static constexpr guint kNone = 0;
  static void free(guint id) { g_source_remove(id); }
};
// The id of a source on the default main context (g_timeout_add and the
// like), removed when reset or gone. A callback that ends its own source by
// returning G_SOURCE_REMOVE calls release() first.
using SourceId = UniqueHandle<SourceIdTraits>;

// The id of a callback an object holds for its owner (a widget's tick
// callback, say), removed through `Remove(object, id)` when reset or gone.
// It keeps a reference to the object meanwhile, so the removal never
// reaches a freed one. A callback that ends itself by returning
// G_SOURCE_REMOVE calls release() first.
template <typename T, void (*Remove)(T*, guint)>
class CallbackId {
 public:
  CallbackId() = default;
  CallbackId(CallbackId&& other) noexcept
      : m_object(std::move(other.m_object)), m_id(std::exchange(other.m_id, 0)) {}
  CallbackId& operator=(CallbackId&& other) noexcept {
    reset();
    m_object = std::move(other.m_object);
    m_id = std::exchange(other.m_id, 0);
    return *this;
  }
  CallbackId(const CallbackId&) = delete;
  CallbackId& operator=(const CallbackId&) = delete;
  ~CallbackId() { reset(); }

  void reset() {
    if (m_id != 0) Remove(m_object.get(), m_id);
    m_id = 0;
    m_object.reset();
  }
  void reset(T* object, guint id) {
    reset();
    m_object.reset(static_cast<T*>(g_object_ref(object)));
    m_id = id;
  }
  guint release() {
    m_object.reset();
    return std::exchange(m_id, 0);
  }
  explicit operator bool() const { return m_id != 0; }

 private:
  ObjectPtr<T> m_object;
  guint m_id = 0;
};

}  // namespace peloryx::util
