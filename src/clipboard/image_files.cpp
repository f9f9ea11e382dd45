/*
 * Turns guarded files and raw bytes into data the clipboard code can use. read_checked_file reads
 * a file opened by open_checked_file, decode_image_bytes feeds bytes to a GDK-Pixbuf loader while
 * refusing oversized pictures, and pixbuf_key derives the content key from a decoded pixbuf. The
 * pixbuf taken from the loader is given a reference of its own for the caller.
 */
#include "clipboard/image_files.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "core/errors.hpp"
#include "util/owned.hpp"

namespace peloryx::clipboard {

std::string read_checked_file(const CheckedPath& checked, const std::string& prefix) {
  FileDescriptor fd = open_checked_file(checked);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw CommandError(prefix + system_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

GdkPixbuf* decode_image_bytes(std::string_view bytes, std::string& error) {
  const util::ObjectPtr<GdkPixbufLoader> owned_loader(gdk_pixbuf_loader_new());
  GdkPixbufLoader* loader = owned_loader.get();
  bool too_big = false;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
                     // Runs once the header gives the size. 10000 × 10000 is 100,000,000 pixels,
                     // above the 67,108,864 limit, so the flag is set and the output shrunk to 1 ×
                     // 1. 8192 × 8192 equals the limit and passes.
                     if (w <= 0 || h <= 0 ||
                         static_cast<uint64_t>(w) * static_cast<uint64_t>(h) > kMaxImagePixels) {
                       *static_cast<bool*>(data) = true;
                       gdk_pixbuf_loader_set_size(l, 1, 1);
                     }
                   }),
                   &too_big);
  GError* gerror = nullptr;
  bool ok = true;
  constexpr size_t kChunk = 65536;
  for (size_t at = 0; at < bytes.size() && ok && !too_big; at += kChunk) {
    const size_t n = std::min(kChunk, bytes.size() - at);
    ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n,
                                 &gerror);
  }
  // After a failed write gerror already holds a message, and a set GError must not be written
  // again, so close gets no error pointer in that case.
  const bool closed = gdk_pixbuf_loader_close(loader, ok ? &gerror : nullptr);
  GdkPixbuf* pixbuf = nullptr;
  if (too_big) {
    error = "Ukuran gambar terlalu besar";
  } else if (!ok || !closed) {
    error = gerror ? gerror->message : "Gambar tidak dapat dibaca";
  } else if ((pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))) {
    g_object_ref(pixbuf);
  } else {
    error = "Gambar tidak dapat dibaca";
  }
  g_clear_error(&gerror);
  return pixbuf;
}

std::string pixbuf_key(GdkPixbuf* pixbuf) {
  const uint64_t width = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_width(pixbuf)));
  const uint64_t height = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_height(pixbuf)));
  const uint64_t channels = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_n_channels(pixbuf)));
  const uint64_t stride = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_rowstride(pixbuf)));
  GBytes* bytes = gdk_pixbuf_read_pixel_bytes(pixbuf);
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  // For a 100 × 50 RGBA pixbuf with a 400-byte stride, the two headers are 400 and 450.
  std::string key =
      hash_clipboard_content("img", width * channels, height + stride,
                             std::string_view(static_cast<const char*>(data), data ? size : 0));
  if (bytes) g_bytes_unref(bytes);
  return key;
}

}  // namespace peloryx::clipboard
