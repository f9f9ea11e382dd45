// The clipboard as GTK gives it, through the GUI thread.
#include "clipboard/reader_routes.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard/wayland_tools.hpp"
#include "core/paths.hpp"
#include "util/gui_thread.hpp"
#include "util/owned.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard::routes {
namespace {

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
  } catch (const std::future_error&) {
    return std::nullopt;  // the GUI loop ended with the request unanswered
  }
}

// The image GTK would have made of the bytes, keyed as a pixbuf, so our own
// GTK copies still read back as unchanged.
std::optional<ClipboardImage> image_from_gtk_data(std::string_view bytes,
                                                  const std::optional<std::string>& own_image_key) {
  std::string error;
  const util::ObjectPtr<GdkPixbuf> pixbuf(decode_image_bytes(bytes, error));
  if (!pixbuf) return std::nullopt;
  std::optional<ClipboardImage> image;
  std::string key = pixbuf_key(pixbuf.get());
  if (own_image_key && *own_image_key == key) {
    image = ClipboardImage::unchanged(std::move(key));
  } else {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) {
      image = ClipboardImage::png(std::string(buffer, size), std::move(key));
    }
    g_free(buffer);
  }
  return image;
}

}  // namespace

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
  } catch (const std::future_error&) {
    return GtkOutcome::Closed;  // the GUI loop ended with the request unanswered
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

}  // namespace peloryx::clipboard::routes
