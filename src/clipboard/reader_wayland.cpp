// The clipboard as wl-paste gives it, on Wayland.
#include "clipboard/reader_routes.hpp"

#include <algorithm>

#include "clipboard/wayland_tools.hpp"
#include "util/text.hpp"

namespace peloryx::clipboard::routes {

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

}  // namespace peloryx::clipboard::routes
