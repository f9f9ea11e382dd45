#include "clipboard/reader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/wayland_tools.hpp"
#include "core/paths.hpp"
#include "util/gui_thread.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

// A decoded picture may not exceed this many pixels (4 bytes each).
constexpr uint64_t kMaxDecodedPixels = 64ull * 1024 * 1024;

bool is_blank(std::string_view text) {
  return util::trim_unicode_whitespace(text).empty();
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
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

bool equal_paths(const std::string& a, const std::string& b) {
  // Canonical paths: equal components means equal text once repeated
  // separators are gone, which canonicalisation guarantees.
  return a == b;
}

// --- pixbuf helpers -----------------------------------------------------

uint32_t read_le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Width and height from a BMP header, checked against the pixel limit
// before the decoder allocates anything.
bool bmp_size_acceptable(std::string_view bytes) {
  if (bytes.size() < 26) return false;
  const uint32_t header = read_le32(bytes, 14);
  int64_t width = 0;
  int64_t height = 0;
  if (header == 12) {
    width = static_cast<unsigned char>(bytes[18]) | static_cast<unsigned char>(bytes[19]) << 8;
    height = static_cast<unsigned char>(bytes[20]) | static_cast<unsigned char>(bytes[21]) << 8;
  } else {
    width = static_cast<int32_t>(read_le32(bytes, 18));
    height = static_cast<int32_t>(read_le32(bytes, 22));
  }
  if (width < 0) width = -width;
  if (height < 0) height = -height;
  return width > 0 && height > 0 &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= kMaxDecodedPixels;
}

// Tightly packed RGBA rows of a pixbuf with 8-bit samples.
std::optional<std::string> pixbuf_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
    return std::nullopt;
  }
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (!with_alpha) return std::nullopt;
  const int width = gdk_pixbuf_get_width(with_alpha);
  const int height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  std::string rgba;
  rgba.reserve(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    rgba.append(reinterpret_cast<const char*>(pixels + static_cast<size_t>(y) * stride),
                static_cast<size_t>(width) * 4);
  }
  g_object_unref(with_alpha);
  return rgba;
}

// --- Wayland route ------------------------------------------------------

std::optional<ClipboardSnapshot> read_wayland(const std::optional<std::string>& own_image_key) {
  bool started = false;
  auto listed = run_wl_paste({"--list-types"}, 1024 * 1024, &started);
  if (!started) return std::nullopt;
  ClipboardSnapshot snapshot;
  if (!listed) return snapshot;
  std::vector<std::string> types;
  for (auto& line : split_lines(util::lossy_utf8(*listed))) {
    auto trimmed = std::string(util::trim_unicode_whitespace(line));
    if (!trimmed.empty()) types.push_back(std::move(trimmed));
  }
  auto offered = [&](std::string_view type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };

  const char* file_type = offered("text/uri-list")                  ? "text/uri-list"
                          : offered("x-special/gnome-copied-files") ? "x-special/gnome-copied-files"
                                                                    : nullptr;
  if (file_type) {
    if (auto list = run_wl_paste({"--type", file_type}, kMaxClipboardImageBytes)) {
      snapshot.files = parse_file_list(util::lossy_utf8(*list));
    }
  }

  std::optional<std::string> image_type;
  for (const char* t :
       {"image/png", "image/x-png", "image/bmp", "image/jpeg", "image/webp", "image/tiff"}) {
    if (offered(t)) {
      image_type = t;
      break;
    }
  }
  if (!image_type) {
    for (const auto& t : types) {
      if (t.size() >= 6 && t.compare(0, 6, "image/") == 0) {
        image_type = t;
        break;
      }
    }
  }
  if (image_type) {
    auto data = run_wl_paste({"--type", *image_type}, kMaxClipboardImageBytes);
    if (data && !data->empty()) {
      if (auto decoded = decode_clipboard_image(*data)) {
        if (own_image_key && *own_image_key == decoded->key) {
          snapshot.image = ClipboardImage::unchanged(std::move(decoded->key));
        } else {
          snapshot.image = ClipboardImage::png(std::move(decoded->png), std::move(decoded->key));
        }
      }
    }
  }

  if (snapshot.files.empty()) {
    const char* text_type = nullptr;
    for (const char* t : {"text/plain;charset=utf-8", "text/plain;charset=UTF-8", "UTF8_STRING",
                          "text/plain", "STRING"}) {
      if (offered(t)) {
        text_type = t;
        break;
      }
    }
    if (text_type) {
      if (auto text =
              run_wl_paste({"--no-newline", "--type", text_type}, kMaxClipboardImageBytes)) {
        std::string decoded = util::lossy_utf8(*text);
        if (!is_blank(decoded)) snapshot.text = std::move(decoded);
      }
    }
  }
  return snapshot;
}

// --- GTK route ----------------------------------------------------------
// The GUI thread only collects the targets, the files and the text. The
// image's bytes are fetched by the reading thread through the clipboard
// library, whose wait grows with the transfer's progress, and decoded,
// hashed and encoded there: a large picture neither blocks the GUI nor runs
// into the reply deadline, and no second transfer from the GUI thread
// competes with it (many owners serve one large transfer at a time).

struct GtkAnswer {
  ClipboardSnapshot snapshot;
  std::vector<std::string> image_types;   // offered image formats, to try in order
  std::optional<std::string> image_data;  // raw bytes of the image target
};

struct GtkRead {
  std::promise<GtkAnswer> promise;
  GtkAnswer answer;
  std::vector<GdkAtom> image_targets;  // still to try, in order
  int outstanding = 0;
  bool sent = false;
  // Set when the reader stopped waiting: a late request fetches nothing
  // more, so it does not hold up the next read's transfer.
  std::atomic<bool> abandoned{false};

  void send(GtkAnswer value) {
    if (sent) return;
    sent = true;
    promise.set_value(std::move(value));
  }
  void finish_one() {
    if (outstanding <= 1) {
      outstanding = 0;
      send(std::move(answer));
      answer = {};
    } else {
      --outstanding;
    }
  }
};

// Each GTK callback holds one reference of the shared record.
using GtkReadRef = std::shared_ptr<GtkRead>;

std::string_view selection_bytes(GtkSelectionData* data) {
  const gint length = data ? gtk_selection_data_get_length(data) : -1;
  const guchar* bytes = data ? gtk_selection_data_get_data(data) : nullptr;
  if (length <= 0 || !bytes) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)};
}

void on_uris_received(GtkClipboard*, gchar** uris, gpointer data) {
  std::unique_ptr<GtkReadRef> ref(static_cast<GtkReadRef*>(data));
  GtkRead& read = **ref;
  for (gchar** uri = uris; uri && *uri; ++uri) {
    std::string trimmed(util::trim_unicode_whitespace(*uri));
    std::optional<std::string> path;
    if (trimmed.rfind("file://", 0) == 0) {
      path = core::decode_file_uri(trimmed);
    } else {
      path = trimmed;
    }
    if (path) append_existing_path(read.answer.snapshot.files, *path);
  }
  read.finish_one();
}

// "x-special/gnome-copied-files": "copy" or "cut", then one URI a line.
void on_copied_files_received(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<GtkReadRef> ref(static_cast<GtkReadRef*>(data));
  GtkRead& read = **ref;
  for (auto& path : parse_file_list(util::lossy_utf8(selection_bytes(selection)))) {
    append_existing_path(read.answer.snapshot.files, path);
  }
  read.finish_one();
}

void on_image_data_received(GtkClipboard* clipboard, GtkSelectionData* selection, gpointer data) {
  std::unique_ptr<GtkReadRef> ref(static_cast<GtkReadRef*>(data));
  GtkRead& read = **ref;
  const std::string_view bytes = selection_bytes(selection);
  if (bytes.empty() && !read.image_targets.empty()) {
    // Refused: ask for the next format, as GTK's own image request does.
    const GdkAtom next = read.image_targets.front();
    read.image_targets.erase(read.image_targets.begin());
    gtk_clipboard_request_contents(clipboard, next, on_image_data_received, ref.release());
    return;
  }
  if (!bytes.empty()) read.answer.image_data = std::string(bytes);
  read.finish_one();
}

void on_text_received(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<GtkReadRef> ref(static_cast<GtkReadRef*>(data));
  GtkRead& read = **ref;
  if (text && !is_blank(text)) read.answer.snapshot.text = std::string(text);
  read.finish_one();
}

void on_targets_received(GtkClipboard* clipboard, GdkAtom* atoms, gint count, gpointer data) {
  std::unique_ptr<GtkReadRef> ref(static_cast<GtkReadRef*>(data));
  GtkReadRef read = *ref;
  if (read->abandoned.load()) return;
  bool uri_list = false;
  bool copied_files = false;
  bool image = false;
  bool text = false;
  std::vector<std::string> names;
  for (gint i = 0; atoms && i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (!name) continue;
    const std::string_view n(name);
    if (n == "text/uri-list") uri_list = true;
    if (n == "x-special/gnome-copied-files") copied_files = true;
    if (n.size() >= 6 && n.substr(0, 6) == "image/") image = true;
    if (n == "TEXT" || n == "STRING" || n == "text/plain" || n == "UTF8_STRING" ||
        n == "text/plain;charset=utf-8" || n == "text/plain;charset=UTF-8") {
      text = true;
    }
    names.emplace_back(n);
    g_free(name);
  }
  const bool files = uri_list || copied_files;
  if (files) text = false;
  if (image) {
    // GTK's image request order; offered formats first.
    static constexpr const char* kImageOrder[] = {"image/png", "image/jpeg", "image/gif",
                                                  "image/bmp"};
    auto& types = read->answer.image_types;
    for (const char* type : kImageOrder) {
      if (std::find(names.begin(), names.end(), type) != names.end()) types.emplace_back(type);
    }
    if (types.empty()) types.assign(std::begin(kImageOrder), std::end(kImageOrder));
  }
  read->outstanding = int(files) + int(text);
  if (read->outstanding == 0) {
    read->send(std::move(read->answer));
    return;
  }
  if (uri_list) {
    gtk_clipboard_request_uris(clipboard, on_uris_received, new GtkReadRef(read));
  } else if (copied_files) {
    // Some file managers offer only their own list format.
    gtk_clipboard_request_contents(clipboard,
                                   gdk_atom_intern_static_string("x-special/gnome-copied-files"),
                                   on_copied_files_received, new GtkReadRef(read));
  }
  if (text) gtk_clipboard_request_text(clipboard, on_text_received, new GtkReadRef(read));
}

void request_clipboard_gtk(GtkReadRef read) {
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  gtk_clipboard_request_targets(clipboard, on_targets_received, new GtkReadRef(std::move(read)));
}

// The image's bytes through GTK, for when there is no clipboard library.
void request_image_gtk(GtkReadRef read, std::vector<std::string> types) {
  if (types.empty()) {
    read->send({});
    return;
  }
  for (const auto& type : types) {
    read->image_targets.push_back(gdk_atom_intern(type.c_str(), FALSE));
  }
  read->outstanding = 1;
  const GdkAtom first = read->image_targets.front();
  read->image_targets.erase(read->image_targets.begin());
  GtkClipboard* clipboard = gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
  gtk_clipboard_request_contents(clipboard, first, on_image_data_received,
                                 new GtkReadRef(std::move(read)));
}

// The bytes of the first offered image format through the clipboard
// library; nothing when none is there. `supported` turns false when there is
// no library to ask.
std::optional<std::string> fetch_image_library(const std::vector<std::string>& types,
                                               bool& supported) {
  SharedClipboard& shared = shared_clipboard();
  std::lock_guard lock(shared.mutex);
  if (!shared.handle) {
    auto created = create_clipboard_library();
    if (std::holds_alternative<LibraryError>(created)) {
      supported = false;
      return std::nullopt;
    }
    shared.handle = std::move(std::get<0>(created));
  }
  for (const auto& type : types) {
    auto data = shared.handle->get_data(type, kMaxClipboardImageBytes);
    if (auto* bytes = std::get_if<std::string>(&data); bytes && !bytes->empty()) {
      return std::move(*bytes);
    }
    const auto& error = std::get<LibraryError>(data);
    if (error.kind == LibraryErrorKind::Unknown) {
      shared.handle.reset();  // the next user makes a fresh one
      return std::nullopt;
    }
    if (error.kind != LibraryErrorKind::ContentNotAvailable) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> fetch_image_gtk(std::vector<std::string> types) {
  auto read = std::make_shared<GtkRead>();
  auto future = read->promise.get_future();
  util::post_to_gui([read, types = std::move(types)]() mutable {
    request_image_gtk(std::move(read), std::move(types));
  });
  if (future.wait_for(kGtkReadLimit) != std::future_status::ready) {
    read->abandoned = true;
    return std::nullopt;
  }
  try {
    return future.get().image_data;
  } catch (...) {
    return std::nullopt;
  }
}

// The image GTK would have made of the bytes, keyed as a pixbuf, so our own
// GTK copies still read back as unchanged.
std::optional<ClipboardImage> image_from_gtk_data(std::string_view bytes,
                                                  const std::optional<std::string>& own_image_key) {
  std::string error;
  GdkPixbuf* pixbuf = decode_image_bytes(bytes, error);
  if (!pixbuf) return std::nullopt;
  std::optional<ClipboardImage> image;
  std::string key = pixbuf_key(pixbuf);
  if (own_image_key && *own_image_key == key) {
    image = ClipboardImage::unchanged(std::move(key));
  } else {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
      image = ClipboardImage::png(std::string(buffer, size), std::move(key));
    }
    g_free(buffer);
  }
  g_object_unref(pixbuf);
  return image;
}

enum class GtkOutcome { Answered, TimedOut, Closed };

GtkOutcome read_gtk(const std::optional<std::string>& own_image_key, ClipboardSnapshot& out) {
  auto read = std::make_shared<GtkRead>();
  auto future = read->promise.get_future();
  util::post_to_gui([read]() mutable { request_clipboard_gtk(std::move(read)); });
  if (future.wait_for(kGtkReadLimit) != std::future_status::ready) {
    read->abandoned = true;
    return GtkOutcome::TimedOut;
  }
  GtkAnswer answer;
  try {
    answer = future.get();
  } catch (...) {
    return GtkOutcome::Closed;
  }
  out = std::move(answer.snapshot);
  if (!answer.image_types.empty()) {
    bool supported = true;
    auto bytes = fetch_image_library(answer.image_types, supported);
    if (!supported) bytes = fetch_image_gtk(std::move(answer.image_types));
    if (bytes) out.image = image_from_gtk_data(*bytes, own_image_key);
  }
  return GtkOutcome::Answered;
}

// --- library route ------------------------------------------------------

ClipboardSnapshot read_library(const std::optional<std::string>& own_image_key) {
  ClipboardSnapshot snapshot;
  SharedClipboard& shared = shared_clipboard();
  std::lock_guard lock(shared.mutex);
  if (!shared.handle) {
    auto created = create_clipboard_library();
    if (std::holds_alternative<LibraryError>(created)) return snapshot;
    shared.handle = std::move(std::get<0>(created));
  }
  // A handle whose connection failed is dropped, so the next user makes a
  // fresh one; the other kinds only say this part is missing.
  auto broken = [](const auto& result) {
    const auto* error = std::get_if<LibraryError>(&result);
    return error && error->kind == LibraryErrorKind::Unknown;
  };
  auto files = shared.handle->get_files();
  if (broken(files)) {
    shared.handle.reset();
    return snapshot;
  }
  if (auto* list = std::get_if<std::vector<std::string>>(&files)) {
    for (const auto& path : *list) append_existing_path(snapshot.files, path);
  }
  auto image = shared.handle->get_image();
  if (broken(image)) {
    shared.handle.reset();
    return snapshot;
  }
  if (auto* rgba = std::get_if<RgbaImage>(&image)) {
    std::string key = hash_clipboard_content("img", rgba->width, rgba->height, rgba->bytes);
    if (own_image_key && *own_image_key == key) {
      snapshot.image = ClipboardImage::unchanged(std::move(key));
    } else {
      snapshot.image =
          ClipboardImage::rgba(std::move(rgba->bytes), std::move(key), rgba->width, rgba->height);
    }
  }
  if (snapshot.files.empty()) {
    auto text = shared.handle->get_text();
    if (broken(text)) shared.handle.reset();
    if (auto* t = std::get_if<std::string>(&text); t && !is_blank(*t))
      snapshot.text = std::move(*t);
  }
  return snapshot;
}

}  // namespace

void append_existing_path(std::vector<std::string>& files, const std::string& path) {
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
  for (const auto& line : split_lines(text)) {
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
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
  if (!loader) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<DecodedImage> answer;
  const bool written = gdk_pixbuf_loader_write(
      loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    if (auto rgba = pixbuf_rgba(pixbuf)) {
      const auto width = static_cast<uint32_t>(gdk_pixbuf_get_width(pixbuf));
      const auto height = static_cast<uint32_t>(gdk_pixbuf_get_height(pixbuf));
      std::string key = hash_clipboard_content("img", width, height, *rgba);
      try {
        answer = DecodedImage{encode_rgba_png(width, height, *rgba), std::move(key)};
      } catch (...) {
        // An image that cannot be encoded leaves the snapshot without one.
      }
    }
  }
  g_object_unref(loader);
  return answer;
}

ClipboardRead read_clipboard_checked(const std::optional<std::string>& own_image_key) {
  ClipboardRead read;
  if (watcher_flags().wayland_watch_active.load()) {
    if (auto snapshot = read_wayland(own_image_key)) {
      read.snapshot = std::move(*snapshot);
      return read;
    }
  }
  const GtkOutcome outcome = read_gtk(own_image_key, read.snapshot);
  if (outcome == GtkOutcome::Answered) return read;
  read.gui_timed_out = outcome == GtkOutcome::TimedOut;
  read.snapshot = read_library(own_image_key);
  return read;
}

ClipboardSnapshot read_clipboard(const std::optional<std::string>& own_image_key) {
  return read_clipboard_checked(own_image_key).snapshot;
}

}  // namespace peloryx::clipboard
