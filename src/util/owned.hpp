#pragma once
// Owning handles for what GLib, cairo and the system hand out: each frees
// its resource exactly once, when it is reset or goes, so an early return
// or an exception never leaks one and no path frees one twice.
#include <cairo.h>
#include <glib-object.h>
#include <unistd.h>

#include <memory>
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

// The id of a source on the default main context (g_timeout_add and the
// like), removed when reset or gone. A callback that ends its own source by
// returning G_SOURCE_REMOVE calls release() first.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : m_id(id) {}
  SourceId(SourceId&& other) noexcept : m_id(other.release()) {}
  SourceId& operator=(SourceId&& other) noexcept {
    reset(other.release());
    return *this;
  }
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  ~SourceId() { reset(); }

  void reset(guint id = 0) {
    if (m_id) g_source_remove(m_id);
    m_id = id;
  }
  guint release() { return std::exchange(m_id, 0); }
  guint get() const { return m_id; }
  explicit operator bool() const { return m_id != 0; }

 private:
  guint m_id = 0;
};

// A file descriptor, closed when reset or gone (-1: none).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  void reset(int fd = -1) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  int release() { return std::exchange(m_fd, -1); }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

}  // namespace peloryx::util
