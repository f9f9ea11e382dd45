#include "clipboard/processing.hpp"

#include <cerrno>
#include <optional>

#include "clipboard/content_key.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/image_save.hpp"
#include "clipboard/png_codec.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/event_names.hpp"
#include "core/database.hpp"
#include "core/errors.hpp"
#include "core/events.hpp"
#include "core/paths.hpp"
#include "core/settings.hpp"
#include "util/file_io.hpp"
#include "util/report.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr std::string_view kCopyPayloadPrefixes[] = {"x-special/nautilus-clipboard",
                                                     "copy\nfile://", "cut\nfile://"};

// Writes a new file with mode 0600 from the start; false when it cannot.
bool write_cache_file(const std::string& path, std::string_view bytes) {
  const std::string partial = path + ".part";
  const int fd = util::create_private_file(partial, false);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < bytes.size()) {
    const long n = util::write_some(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (util::close_file(fd) != 0 || written != bytes.size()) {
    util::remove_file(partial);
    return false;
  }
  // Published whole, so a reader never sees half an image.
  if (util::replace_file(partial, path) != 0) {
    util::remove_file(partial);
    return false;
  }
  return true;
}

bool path_exists(const std::string& path) {
  util::FileStatus status;
  return util::stat_path(path, status) == 0;
}

void process_files(const core::DbHandle& db, const std::vector<std::string>& files,
                   bool first_read) {
  bool differ = false;
  {
    auto own = lock_own_write_key();
    differ = own->last_files != files;
    if (differ) {
      own->last_files = files;
      // A new file list replaces whatever text or image was seen last. The
      // same list read again means nothing changed: keep the keys, or a
      // stale read between our own write's record and its arrival would
      // make the watcher store our own text.
      own->last_text_key.reset();
      own->last_image_key.reset();
    }
  }
  if (differ && !first_read) {
    std::optional<ShelfItem> last;
    {
      auto conn = db->lock();
      for (const auto& path : files) {
        if (!path_exists(path)) continue;
        try {
          last = insert_shelf_item(*conn, util::lossy_utf8(path));
        } catch (const CommandError&) {
          // A file the shelf refuses is skipped, as background work never reports.
        } catch (const core::DbError&) {
          // So is one the database refuses; the other files still go in.
        }
      }
    }
    if (last) emit_shelf_new(*last);
  }
}

void process_image(const core::DbHandle& db, ClipboardImage image, bool first_read) {
  {
    auto own = lock_own_write_key();
    const bool ours = own->own_image_key == image.key;
    if (ours) own->own_image_key.reset();
    const bool seen = own->last_image_key == image.key;
    own->last_image_key = image.key;
    if (seen || ours) return;
  }
  if (first_read) return;
  const std::string key = image.key;
  std::string png;
  try {
    png = clipboard_image_to_png(std::move(image));
  } catch (const CommandError&) {
    return;  // no picture to keep (unchanged, or not encodable)
  }
  const std::string path =
      core::get_clipboard_images_dir() + util::kPathSeparator + clipboard_image_file_name(key);
  if (!path_exists(path) && !write_cache_file(path, png)) return;
  std::optional<ClipboardItem> item;
  bool auto_save = false;
  {
    auto conn = db->lock();
    item = insert_clipboard_image(*conn, util::lossy_utf8(path), key);
    // A setting that cannot be read counts as missing: the save stays off.
    auto_save = core::setting_is_on(*conn, core::settings::kClipboardAutoSaveImages);
  }
  if (item) emit_clipboard_new(*item);
  if (auto_save) {
    try {
      emit_shelf_new(save_image_to_pictures(db, png, std::string("clip")));
    } catch (const CommandError&) {
      // The cached image is stored; its copy on the shelf is a convenience.
    } catch (const core::DbError&) {
      // Likewise when the shelf's row cannot be written.
    }
  }
}

void process_text(const core::DbHandle& db, const std::string& text, bool first_read) {
  const std::string_view trimmed = util::trim_unicode_whitespace(text);
  if (trimmed.empty()) return;
  for (auto prefix : kCopyPayloadPrefixes) {
    if (trimmed.substr(0, prefix.size()) == prefix) return;
  }
  const std::string key = hash_clipboard_content("txt", 0, 0, trimmed);
  {
    auto own = lock_own_write_key();
    const bool ours = own->own_text_key == key;
    const bool replaced = own->replaced_text_key == key;
    if (!replaced) own->replaced_text_key.reset();
    if (own->last_text_key == key) return;
    own->last_text_key = key;
    if (ours || replaced) return;
  }
  if (first_read) return;
  std::optional<ClipboardItem> item;
  std::optional<ShelfItem> shelf;
  {
    auto conn = db->lock();
    item = insert_clipboard_text(*conn, trimmed);
    size_t start = 0;
    while (start < trimmed.size()) {
      size_t end = trimmed.find('\n', start);
      if (end == std::string_view::npos) end = trimmed.size();
      std::string_view line = trimmed.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      start = end + 1;
      line = util::trim_unicode_whitespace(line);
      if (line.substr(0, 7) != "file://") continue;
      auto path = core::decode_file_uri(line);
      if (!path || !path_exists(*path)) continue;
      int error = 0;
      auto canonical = canonical_path(*path, error);
      if (!canonical) continue;
      try {
        shelf = insert_shelf_item(*conn, util::lossy_utf8(*canonical));
      } catch (const CommandError&) {
        // A file the shelf refuses is skipped, as background work never reports.
      } catch (const core::DbError&) {
        // So is one the database refuses; the text itself is stored.
      }
    }
  }
  if (item) emit_clipboard_new(*item);
  if (shelf) emit_shelf_new(*shelf);
}

}  // namespace

std::string clipboard_image_to_png(ClipboardImage image) {
  switch (image.kind) {
    case ClipboardImage::Kind::Unchanged:
      throw CommandError("Gambar tidak berubah");
    case ClipboardImage::Kind::Png:
      return std::move(image.bytes);
    case ClipboardImage::Kind::Rgba:
      break;
  }
  return encode_rgba_png(image.width, image.height, image.bytes);
}

void emit_clipboard_new(const ClipboardItem& item) {
  try {
    core::emit_event(core::event::kPeloraClipboardNew, to_json(item));
  } catch (...) {
    // The stored row stands without its event.
    util::report_unexpected("Kabar papan klip baru gagal", std::current_exception());
  }
}

void process_clipboard_snapshot(const core::DbHandle& db, ClipboardSnapshot snapshot,
                                bool first_read) {
  try {
    if (!snapshot.files.empty()) {
      process_files(db, snapshot.files, first_read);
      return;
    }
    {
      auto own = lock_own_write_key();
      own->last_files.clear();
    }
    if (snapshot.image) {
      process_image(db, std::move(*snapshot.image), first_read);
    } else {
      auto own = lock_own_write_key();
      own->last_image_key.reset();
    }
    if (snapshot.text) {
      process_text(db, *snapshot.text, first_read);
    } else {
      auto own = lock_own_write_key();
      own->last_text_key.reset();
      own->replaced_text_key.reset();
    }
  } catch (const core::DbError&) {
    // A history the database refuses drops this change; the next one is
    // read as usual.
  } catch (...) {
    util::report_unexpected("Pemrosesan papan klip gagal", std::current_exception());
  }
}

}  // namespace peloryx::clipboard
