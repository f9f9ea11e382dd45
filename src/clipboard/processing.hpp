#pragma once
// Deciding what in a clipboard snapshot is new, storing it and announcing
// it to the page.
#include <string>

#include "clipboard/clipboard_records.hpp"
#include "clipboard/history_store.hpp"
#include "core/database.hpp"

namespace peloryx::clipboard {

// Stores the snapshot's new content: files onto the shelf, an image into the
// cache and the history, a text into the history (and its existing file-URI
// lines onto the shelf). With `first_read`, only notes the content as seen.
// Never throws: a change the database refuses is dropped, and a fault
// nobody expected is also written to standard error. The caller must not
// hold the database lock.
void process_clipboard_snapshot(const core::DbHandle& db, ClipboardSnapshot snapshot,
                                bool first_read);

// PNG bytes of an image; CommandError "Gambar tidak berubah" for Unchanged.
std::string clipboard_image_to_png(ClipboardImage image);

// "pelora-clipboard-new" with the item.
void emit_clipboard_new(const ClipboardItem& item);

}  // namespace peloryx::clipboard
