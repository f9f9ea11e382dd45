// The clipboard as the clipboard library gives it, on X11.
#include "clipboard/reader_routes.hpp"

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"

namespace peloryx::clipboard::routes {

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

bool library_transfer_pending() {
  SharedClipboard& shared = shared_clipboard();
  std::lock_guard lock(shared.mutex);
  return shared.handle && shared.handle->transfer_pending();
}

}  // namespace peloryx::clipboard::routes
