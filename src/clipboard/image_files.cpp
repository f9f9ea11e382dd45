#include "clipboard/image_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "core/errors.hpp"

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
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool too_big = false;
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* l, gint w, gint h, gpointer data) {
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
  g_object_unref(loader);
  return pixbuf;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 1) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string& error) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding may only close the text: at most two "=" at the very end.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const size_t data_len = text.size() - padding;
  for (size_t i = 0; i < data_len; ++i) {
    if (value_of(text[i]) < 0) {
      error = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
              ", offset " + std::to_string(i) + ".";
      return std::nullopt;
    }
  }
  if (data_len % 4 == 1) {
    error = "Invalid input length.";
    return std::nullopt;
  }
  const size_t expected_padding = (4 - data_len % 4) % 4;
  if (padding != expected_padding) {
    error = "Invalid padding";
    return std::nullopt;
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<uint32_t>(value_of(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    error = "Invalid last symbol " +
            std::to_string(static_cast<unsigned char>(text[data_len - 1])) + ", offset " +
            std::to_string(data_len - 1) + ".";
    return std::nullopt;
  }
  return out;
}

std::string pixbuf_key(GdkPixbuf* pixbuf) {
  const uint64_t width = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_width(pixbuf)));
  const uint64_t height = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_height(pixbuf)));
  const uint64_t channels = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_n_channels(pixbuf)));
  const uint64_t stride = static_cast<uint64_t>(std::max(0, gdk_pixbuf_get_rowstride(pixbuf)));
  GBytes* bytes = gdk_pixbuf_read_pixel_bytes(pixbuf);
  gsize size = 0;
  const void* data = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
  std::string key =
      hash_clipboard_content("img", width * channels, height + stride,
                             std::string_view(static_cast<const char*>(data), data ? size : 0));
  if (bytes) g_bytes_unref(bytes);
  return key;
}

}  // namespace peloryx::clipboard
