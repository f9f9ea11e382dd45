/*
 * Fills the shelf from the clipboard or from pasted data. store_from_snapshot tries the snapshot's
 * image, then its file list, then its text read line by line as paths, stopping at the first
 * source that yields any shelf row. paste_to_shelf feeds it a fresh clipboard read, and
 * save_pasted_image decodes a base64 payload and saves it as a picture.
 */
#include "clipboard/commands.hpp"
#include "clipboard/file_paths.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard/image_save.hpp"
#include "clipboard/processing.hpp"
#include "clipboard/reader.hpp"
#include "clipboard/shelf_store.hpp"
#include "contract/command_args.hpp"
#include "core/errors.hpp"
#include "core/paths.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard {
namespace {

constexpr const char* kNothingValid = "Papan klip tidak berisi gambar atau berkas yang valid";

// Any stat error, a permission error included, counts as not examinable, so such paths are
// skipped.
bool examinable(const std::string& path) {
  return stat_error(path) == 0;
}

std::vector<ShelfItem> store_from_snapshot(const core::DbHandle& db, ClipboardSnapshot snapshot) {
  std::vector<ShelfItem> items;
  if (snapshot.image) {
    try {
      std::string png = clipboard_image_to_png(std::move(*snapshot.image));
      // save_image_to_pictures takes the database lock itself, which is why no lock is held here.
      items.push_back(save_image_to_pictures(db, png, std::string("screenshot")));
      return items;
    } catch (const CommandError&) {
      // An image that cannot be saved is passed over for the files and text.
    } catch (const core::DbError&) {
      // Likewise when its shelf row cannot be written.
    }
  }
  if (!snapshot.files.empty()) {
    // One lock covers the whole list rather than one lock per file.
    auto conn = db->lock();
    for (const auto& path : snapshot.files) {
      if (!examinable(path)) continue;
      try {
        items.push_back(insert_shelf_item(*conn, util::lossy_utf8(path)));
      } catch (const CommandError&) {
        // A file the shelf refuses is skipped; the others still count.
      } catch (const core::DbError&) {
        // So is one whose row cannot be written.
      }
    }
    if (!items.empty()) return items;
  }
  if (snapshot.text) {
    const std::string_view trimmed = util::trim_unicode_whitespace(*snapshot.text);
    if (!trimmed.empty()) {
      auto conn = db->lock();
      size_t start = 0;
      // For a text of "a", a newline and "b", the first pass takes "a" and moves start to 2. The
      // second pass finds no newline, takes "b" and stops at the break below, so start never
      // passes the end of the text.
      while (start <= trimmed.size()) {
        size_t end = trimmed.find('\n', start);
        if (end == std::string_view::npos) end = trimmed.size();
        std::string_view line = trimmed.substr(start, end - start);
        start = end + 1;
        line = util::trim_unicode_whitespace(line);
        std::optional<std::string> path;
        if (line.size() >= 7 && line.substr(0, 7) == "file://") {
          path = core::decode_file_uri(line);
        } else {
          path = std::string(line);
        }
        // An empty line, an undecodable file URI or a path that cannot be examined is skipped;
        // unlike the file list, text paths are stored in canonical form.
        if (path && !path->empty() && examinable(*path)) {
          int error = 0;
          if (auto canonical = canonical_path(*path, error)) {
            try {
              items.push_back(insert_shelf_item(*conn, util::lossy_utf8(*canonical)));
            } catch (const CommandError&) {
              // A line the shelf refuses is skipped; the others still count.
            } catch (const core::DbError&) {
              // So is one whose row cannot be written.
            }
          }
        }
        if (end == trimmed.size()) break;
      }
    }
  }
  return items;
}

}  // namespace

void bind_paste_commands(core::CommandTable& table) {
  table.bind("paste_to_shelf", [](const core::CommandCall& call) -> Json {
    auto items = store_from_snapshot(call.app().db, read_clipboard(std::nullopt));
    if (items.empty()) throw CommandError(kNothingValid);
    // Only the last stored item is announced, though all of them are returned.
    emit_shelf_new(items.back());
    return to_json(items);
  });
  table.bind("save_pasted_image", [](const core::CommandCall& call) -> Json {
    const std::string raw = call.args.get(core::arg::save_pasted_image::kBase64Data);
    std::string_view text = util::trim_unicode_whitespace(raw);
    std::string_view payload = text;
    // For "data:image/png;base64,XYZ" the payload is "XYZ"; text that starts with "data:" but has
    // no base64 marker loses just those five characters.
    if (const size_t marker = text.find(";base64,"); marker != std::string_view::npos) {
      payload = text.substr(marker + 8);
    } else if (text.substr(0, 5) == "data:") {
      payload = text.substr(5);
    }
    payload = util::trim_unicode_whitespace(payload);
    std::string error;
    auto bytes = base64_decode(payload, error);
    if (!bytes) throw CommandError("Gagal memproses data base64 gambar: " + error);
    ShelfItem item = save_image_to_pictures(
        call.app().db, *bytes, call.args.get(core::arg::save_pasted_image::kCustomName));
    emit_shelf_new(item);
    return to_json(item);
  });
}

}  // namespace peloryx::clipboard
