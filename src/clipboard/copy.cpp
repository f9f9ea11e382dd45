/*
 * Writes text, images and files to the system clipboard and records each write's key first, so the
 * watcher recognises its own content. Each write tries wl-copy when Wayland writes are enabled,
 * then falls back to GTK. GTK work must run on the GUI thread, so ask_gui posts it there and waits
 * with a time limit. Text the GUI thread does not take in time goes through the shared clipboard
 * library handle, which is guarded by its mutex and recreated after a failure. Files are offered
 * under four targets, and provide_file_targets builds their payloads on request from a heap copy
 * of the path.
 */
#include "clipboard/copy.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/clipboard_records.hpp"
#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard/shelf_access.hpp"
#include "clipboard/wayland_tools.hpp"
#include "core/errors.hpp"
#include "util/gui_thread.hpp"
#include "util/owned.hpp"
#include "util/report.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kChannelClosed = "channel closed";

// Runs `job` on the GUI thread and waits for its answer; nothing when the
// GUI thread does not answer within `limit`. A job the caller gave up on
// does not run later, so it cannot undo what the caller did instead.
template <typename T, typename F>
std::optional<T> ask_gui(F job, std::chrono::milliseconds limit = kGuiReplyLimit) {
  // Shared ownership keeps the promise and the flag alive for the posted job even after this call
  // has returned on a timeout.
  auto promise = std::make_shared<std::promise<T>>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  util::post_to_gui([promise, abandoned, job = std::move(job)]() mutable {
    if (abandoned->load()) return;  // the promise breaks: nobody waits
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // A timeout sets the flag before returning, so a job that starts later does nothing. A job that
  // is already running still finishes, but nobody reads its value.
  if (future.wait_for(limit) != std::future_status::ready) {
    abandoned->store(true);
    return std::nullopt;
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the GUI loop ended with the job unrun
  } catch (...) {
    util::report_unexpected("Tugas papan klip di utas GUI gagal", std::current_exception());
    return std::nullopt;
  }
}

GtkClipboard* main_clipboard() {
  return gtk_clipboard_get(gdk_atom_intern_static_string("CLIPBOARD"));
}

std::string set_text_via_library(const std::string& text) {
  SharedClipboard& shared = shared_clipboard();
  std::lock_guard lock(shared.mutex);
  // The handle is created on first use, under the lock, so concurrent writers share one instance.
  if (!shared.handle) {
    auto created = create_clipboard_library();
    if (auto* error = std::get_if<LibraryError>(&created)) return library_error_text(*error);
    shared.handle = std::move(std::get<0>(created));
  }
  if (auto error = shared.handle->set_text(text)) {
    // A failed write drops the handle, so the next call creates a fresh one instead of reusing it.
    shared.handle.reset();
    return library_error_text(*error);
  }
  return {};
}

// --- images -------------------------------------------------------------

std::string set_image_gtk(const std::string& bytes) {
  std::string message;
  const util::ObjectPtr<GdkPixbuf> pixbuf(decode_image_bytes(bytes, message));
  if (!pixbuf) return "Gagal memuat gambar ke clipboard GTK: " + message;
  // Recorded before the clipboard is set, so the change this write causes already finds its key.
  record_own_image_key(pixbuf_key(pixbuf.get()));
  GtkClipboard* clipboard = main_clipboard();
  gtk_clipboard_set_image(clipboard, pixbuf.get());
  // Asks a clipboard manager to keep the data after this application stops owning the clipboard.
  gtk_clipboard_store(clipboard);
  return {};
}

// The bytes to offer as "image/png": the file itself when it is a PNG,
// else the picture re-encoded, since pasting programs trust the type.
// Nothing when the file is no picture GDK-Pixbuf can read.
std::optional<std::string> png_bytes_of(const std::string& bytes) {
  static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  // Compares only the eight-byte signature. A file shorter than eight bytes fails the comparison
  // and goes through decoding.
  if (std::string_view(bytes).substr(0, 8) == kPngSignature) return bytes;
  std::string error;
  const util::ObjectPtr<GdkPixbuf> pixbuf(decode_image_bytes(bytes, error));
  if (!pixbuf) return std::nullopt;
  std::optional<std::string> png;
  gchar* buffer = nullptr;
  gsize size = 0;
  if (gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) {
    png = std::string(buffer, size);
  }
  // Runs on both paths; g_free accepts the null buffer left when saving failed.
  g_free(buffer);
  return png;
}

}  // namespace

std::string copy_checked_image_to_clipboard(const CheckedPath& checked) {
  std::string bytes = read_checked_file(checked, "Gagal membaca gambar: ");
  // The key of the file's raw bytes is recorded whichever route ends up writing it.
  record_own_image_key(hash_clipboard_content("img", 0, 0, bytes));
  if (wayland_writes_enabled()) {
    if (auto png = png_bytes_of(bytes)) {
      // The key of the very bytes written, so the read-back is recognised.
      if (*png != bytes) record_own_image_key(hash_clipboard_content("img", 0, 0, *png));
      // A wl-copy failure, or a file that is not a decodable picture, falls through to GTK with
      // the original bytes.
      if (run_wl_copy(std::string("image/png"), *png)) return {};
    }
  }
  auto answer = ask_gui<std::string>([bytes = std::move(bytes)] { return set_image_gtk(bytes); });
  // A GUI thread that never answers is reported as the channel-closed text, not thrown.
  return answer ? *answer : kChannelClosed;
}

namespace {

// --- files --------------------------------------------------------------

enum FileTarget : guint { kGnomeCopiedFiles = 0, kUriList = 1, kUtf8String = 2, kTextPlain = 3 };

void provide_file_targets(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto* path = static_cast<const std::string*>(data);
  // The URI is rebuilt from the stored path on every request, so all four targets describe the
  // same file.
  const std::string uri = file_uri_from_path(*path);
  switch (info) {
    case kGnomeCopiedFiles: {
      const std::string payload = "copy\n" + uri;
      gtk_selection_data_set(
          selection, gdk_atom_intern_static_string("x-special/gnome-copied-files"), 8,
          reinterpret_cast<const guchar*>(payload.data()), static_cast<gint>(payload.size()));
      break;
    }
    case kUriList: {
      gchar* uris[] = {const_cast<gchar*>(uri.c_str()), nullptr};
      gtk_selection_data_set_uris(selection, uris);
      break;
    }
    case kUtf8String:
    case kTextPlain:
      gtk_selection_data_set_text(selection, uri.c_str(), static_cast<gint>(uri.size()));
      break;
    default:
      break;
  }
}

std::string put_file_on_clipboard(const std::string& path_text) {
  int error = 0;
  if (auto canonical = canonical_path(path_text, error)) {
    // Only a path that can be canonicalised is noted as the last own file list. A failed lookup
    // still goes on to the copy.
    auto own = lock_own_write_key();
    own->last_files = {*canonical};
  }
  if (wayland_writes_enabled() &&
      run_wl_copy(std::string("text/uri-list"), file_uri_from_path(path_text) + "\r\n")) {
    return {};
  }
  // The third field of each entry is the info value that provide_file_targets switches on to pick
  // the payload.
  static const GtkTargetEntry targets[] = {
      {const_cast<gchar*>("x-special/gnome-copied-files"), 5, kGnomeCopiedFiles},
      {const_cast<gchar*>("text/uri-list"), 5, kUriList},
      {const_cast<gchar*>("UTF8_STRING"), 5, kUtf8String},
      {const_cast<gchar*>("text/plain"), 5, kTextPlain},
  };
  // Once GTK accepts, it owns this copy and the clear callback deletes it when the clipboard data
  // is replaced or cleared. If GTK refuses, it is deleted here.
  auto* stored = new std::string(path_text);
  GtkClipboard* clipboard = main_clipboard();
  const gboolean accepted = gtk_clipboard_set_with_data(
      clipboard, targets, G_N_ELEMENTS(targets), provide_file_targets,
      +[](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, stored);
  if (!accepted) {
    delete stored;
    return "Failed to set GTK clipboard";
  }
  gtk_clipboard_store(clipboard);
  return {};
}

}  // namespace

std::string copy_checked_file_to_clipboard(const CheckedPath& checked) {
  // The path is turned into text before the job is posted, and all GTK work happens on the GUI
  // thread.
  std::string path_text = util::lossy_utf8(checked.path);
  auto answer = ask_gui<std::string>(
      [path_text = std::move(path_text)] { return put_file_on_clipboard(path_text); });
  return answer ? *answer : kChannelClosed;
}

namespace {

void note_own_text(const std::string& text) {
  const std::string_view trimmed = util::trim_unicode_whitespace(text);
  // Whitespace-only text records no key. Because the key covers the trimmed text, copies that
  // differ only in surrounding whitespace share one key.
  if (trimmed.empty()) return;
  record_own_text_key(hash_clipboard_content("txt", 0, 0, trimmed));
}

}  // namespace

std::string write_text_to_system_clipboard(const std::string& text) {
  note_own_text(text);
  // When wl-copy is not live, or when it fails, GTK on the GUI thread is tried under the shorter
  // text limit.
  if (wayland_writes_enabled() && run_wl_copy(std::nullopt, text)) return {};
  auto answered = ask_gui<bool>(
      [text] {
        GtkClipboard* clipboard = main_clipboard();
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_store(clipboard);
        return true;
      },
      kGuiTextCopyLimit);
  // Any answer from the GUI thread counts as success, because the job always returns true. Only
  // silence reaches the library.
  if (answered) return {};
  return set_text_via_library(text);
}

std::string write_phone_text_to_clipboard(const std::string& text) {
  note_own_text(text);
  if (wayland_writes_enabled() && run_wl_copy(std::nullopt, text)) return {};
  // A wl-copy failure goes straight to the library, with no GUI thread involved.
  return set_text_via_library(text);
}

std::string file_uri_from_path(std::string_view path) {
  std::string normalized(path);
  for (char& c : normalized) {
    if (c == '\\') c = '/';
  }
  std::string uri = !normalized.empty() && normalized.front() == '/' ? "file://" : "file:///";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : normalized) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '/' || c == ':' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      // Every other byte, including each byte of a multi-byte UTF-8 character, becomes % and two
      // upper-case hex digits; a space gives %20.
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

}  // namespace peloryx::clipboard
