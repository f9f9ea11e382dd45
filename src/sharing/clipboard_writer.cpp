/*
 * Keeps a single process-wide clipboard writer behind a mutex. Setting a writer replaces it under
 * the lock, and writing copies the writer under the lock and then calls the copy outside it, so a
 * slow write never holds up a replacement.
 */
#include "sharing/clipboard_writer.hpp"

#include <mutex>

namespace peloryx::sharing {
namespace {

std::mutex& writer_mutex() {
  static auto* mutex = new std::mutex;  // outlives detached request threads
  return *mutex;
}

ClipboardTextWriter& writer_slot() {
  static auto* slot = new ClipboardTextWriter;
  return *slot;
}

}  // namespace

void set_clipboard_text_writer(ClipboardTextWriter writer) {
  std::lock_guard lock(writer_mutex());
  writer_slot() = std::move(writer);
}

std::string write_clipboard_text(const std::string& text) {
  ClipboardTextWriter writer;
  {
    std::lock_guard lock(writer_mutex());
    writer = writer_slot();
  }
  if (!writer) return "Clipboard belum siap";
  try {
    return writer(text);
  } catch (const std::exception& e) {
    // A thrown exception's message becomes the error text.
    return e.what();
  }
}

}  // namespace peloryx::sharing
