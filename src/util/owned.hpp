#pragma once
// Owning handles for what GLib, cairo and the system hand out: each frees
// its resource exactly once, when it is reset or goes, so an early return
// or an exception never leaks one and no path frees one twice.
#include <cairo.h>
#include <glib-object.h>
#include <unistd.h>

#include <memory>
#include <type_traits>
#include <utility>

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

// A handle that is a plain value (a source id, a descriptor): Traits gives
// the value that holds nothing (kNone) and how to free one (free).
template <typename Traits>
class UniqueHandle {
 public:
  using Value = std::remove_const_t<decltype(Traits::kNone)>;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : m_value(value) {}
  UniqueHandle(UniqueHandle&& other) noexcept : m_value(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  void reset(Value value = Traits::kNone) {
    if (m_value != Traits::kNone) Traits::free(m_value);
    m_value = value;
  }
  Value release() { return std::exchange(m_value, Traits::kNone); }
  Value get() const { return m_value; }
  explicit operator bool() const { return m_value != Traits::kNone; }

 private:
  Value m_value = Traits::kNone;
};

struct SourceIdTraits {
  static constexpr guint kNone = 0;
  static void free(guint id) { g_source_remove(id); }
};
// The id of a source on the default main context (g_timeout_add and the
// like), removed when reset or gone. A callback that ends its own source by
// returning G_SOURCE_REMOVE calls release() first.
using SourceId = UniqueHandle<SourceIdTraits>;

struct FdTraits {
  static constexpr int kNone = -1;
  static void free(int fd) { ::close(fd); }
};
// A file descriptor, closed when reset or gone.
using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace peloryx::util
