#include "clipboard/reader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/reader_routes.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "util/owned.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace routes {

bool is_blank(std::string_view text) {
  return util::trim_unicode_whitespace(text).empty();
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The <= keeps a final empty line after a trailing newline: "a\nb\n" gives "a", "b", "", and ""
  // gives one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace routes

namespace {

// A decoded picture may not exceed this many pixels (4 bytes each).
constexpr uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

bool equal_paths(const std::string& a, const std::string& b) {
  // Canonical paths: equal components means equal text once repeated
  // separators are gone, which canonicalisation guarantees.
  return a == b;
}

// --- pixbuf helpers -----------------------------------------------------

uint32_t read_le32(std::string_view b, size_t at) {
  // Little-endian; the caller guarantees at + 3 is inside the view.
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Width and height from a BMP header, checked against the pixel limit
// before the decoder allocates anything.
bool bmp_size_acceptable(std::string_view bytes) {
  // 26 bytes cover the 14-byte file header, the header-size field at 14 and the dimensions up to
  // offset 25.
  if (bytes.size() < 26) return false;
  const uint32_t header = read_le32(bytes, 14);
  int64_t width = 0;
  int64_t height = 0;
  // A 12-byte header stores 16-bit unsigned dimensions; every other header stores signed 32-bit
  // ones.
  if (header == 12) {
    width = static_cast<unsigned char>(bytes[18]) | static_cast<unsigned char>(bytes[19]) << 8;
    height = static_cast<unsigned char>(bytes[20]) | static_cast<unsigned char>(bytes[21]) << 8;
  } else {
    width = static_cast<int32_t>(read_le32(bytes, 18));
    height = static_cast<int32_t>(read_le32(bytes, 22));
  }
  // A negative height marks top-down rows; for example -600 counts as 600 pixels.
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  // 8192 × 8192 is exactly 67,108,864 pixels and still passes; int64_t keeps the negation of
  // INT32_MIN from overflowing.
  return width > 0 && height > 0 &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodedPixels;
}

// Tightly packed RGBA rows of a pixbuf with 8-bit samples.
std::optional<std::string> pixbuf_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return std::nullopt;
  }
  // Adds an alpha channel to RGB input so every row has four bytes per pixel; the new pixbuf is
  // released by ObjectPtr.
  const util::ObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
  if (!with_alpha) return std::nullopt;
  const int width = gdk_pixbuf_get_width(with_alpha.get());
  const int height = gdk_pixbuf_get_height(with_alpha.get());
  const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
  std::string rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  // Copies width × 4 bytes of each row and skips the rowstride padding.
  for (int y = 0; y < height; ++y) {
    rgba.append(reinterpret_cast<const char*>(pixels + static_cast<size_t>(y) * stride),
                static_cast<size_t>(width) * 4);
  }
  return rgba;
}

}  // namespace

void append_existing_path(std::vector<std::string>& files, const std::string& path) {
  // A path whose stat_error is nonzero is left out, as is one that fails to canonicalise.
  if (path.empty() || stat_error(path) != 0) return;
  int error = 0;
  auto canonical = canonical_path(path, error);
  if (!canonical) return;
  for (const auto& f : files) {
    if (equal_paths(f, *canonical)) return;
  }
  files.push_back(std::move(*canonical));
}

std::vector<std::string> parse_file_list(std::string_view text) {
  std::vector<std::string> files;
  for (const auto& line : routes::split_lines(text)) {
    std::string trimmed(util::trim_unicode_whitespace(line));
    if (trimmed.rfind("file://", 0) != 0) continue;
    if (auto path = core::decode_file_uri(trimmed)) append_existing_path(files, *path);
  }
  return files;
}

std::optional<DecodedImage> decode_clipboard_image(std::string_view bytes) {
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  if (bytes.substr(0, 8) == kPngSignature) {
    return DecodedImage{std::string(bytes), hash_clipboard_content("img", 0, 0, bytes)};
  }
  // Only BMP is decoded; the header's size is checked before decoding.
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M' || !bmp_size_acceptable(bytes))
    return std::nullopt;
  GError* error = nullptr;
  const util::ObjectPtr<GdkPixbufLoader> owned_loader(
      gdk_pixbuf_loader_new_with_type("bmp", &error));
  GdkPixbufLoader* loader = owned_loader.get();
  if (!loader) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<DecodedImage> answer;
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // The loader is closed even when writing failed; a pixbuf is taken only when both steps
  // succeeded.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    if (auto rgba = pixbuf_rgba(pixbuf)) {
      const auto width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
      const auto height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
      // The key is hashed over the decoded pixels and their size, before re-encoding.
      std::string key = hash_clipboard_content("img", width, height, *rgba);
      try {
        answer = DecodedImage{encode_rgba_png(width, height, *rgba), std::move(key)};
      } catch (const CommandError&) {
        // An image that cannot be encoded leaves the snapshot without one.
      }
    }
  }
  return answer;
}

ClipboardRead read_clipboard_checked(const std::optional<std::string>& own_image_key) {
  ClipboardRead read;
  if (watcher_flags().wayland_watch_active.load()) {
    if (auto snapshot = routes::read_wayland(own_image_key)) {
      read.snapshot = std::move(*snapshot);
      return read;
    }
  }
  if (routes::library_transfer_pending()) {
    // GTK would ask the owner again in the middle of a transfer to us.
    read.snapshot = routes::read_library(own_image_key);
    return read;
  }
  const routes::GtkOutcome outcome = routes::read_gtk(own_image_key, read.snapshot);
  if (outcome == routes::GtkOutcome::Answered) return read;
  // Any outcome other than Answered falls back to the library; only TimedOut is reported as a
  // timeout.
  read.gui_timed_out = outcome == routes::GtkOutcome::TimedOut;
  read.snapshot = routes::read_library(own_image_key);
  return read;
}

ClipboardSnapshot read_clipboard(const std::optional<std::string>& own_image_key) {
  // Drops the timeout flag; the snapshot is the same one read_clipboard_checked builds.
  return read_clipboard_checked(own_image_key).snapshot;
}

}  // namespace peloryx::clipboard
