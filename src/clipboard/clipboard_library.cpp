#include "clipboard/clipboard_library.hpp"

#ifndef _WIN32
#include "clipboard/x11_clipboard.hpp"
#endif

namespace peloryx::clipboard {
namespace {

struct FactoryHolder {
  std::mutex mutex;
  LibraryFactory factory;
};

FactoryHolder& factory_holder() {
  static auto* holder = new FactoryHolder();
  return *holder;
}

}  // namespace

std::string library_error_text(const LibraryError& error) {
  switch (error.kind) {
    case LibraryErrorKind::ContentNotAvailable:
      return "The clipboard contents were not available in the requested format or the clipboard "
             "is empty.";
    case LibraryErrorKind::ClipboardNotSupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case LibraryErrorKind::ClipboardOccupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case LibraryErrorKind::ConversionFailure:
      return "The image or the text that was about the be transferred to/from the clipboard could "
             "not be "
             "converted to the appropriate format.";
    case LibraryErrorKind::Unknown:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + error.detail;
}

SharedClipboard& shared_clipboard() {
  static auto* record = new SharedClipboard();  // immortal: watcher threads outlive statics
  return *record;
}

LibraryResult<std::unique_ptr<ClipboardLibrary>> create_clipboard_library() {
  LibraryFactory factory;
  {
    std::lock_guard lock(factory_holder().mutex);
    factory = factory_holder().factory;
  }
  if (factory) return factory();
#ifdef _WIN32
  // Windows code reaches its clipboard through its own handle.
  return LibraryError{LibraryErrorKind::ClipboardNotSupported, {}};
#else
  // Under Wayland too, where the display is XWayland's; without any X
  // display there is nothing to reach.
  return create_x11_clipboard();
#endif
}

void set_clipboard_library_factory(LibraryFactory factory) {
  {
    std::lock_guard lock(factory_holder().mutex);
    factory_holder().factory = std::move(factory);
  }
  // A handle the old factory made would stand in for the new one until it
  // broke: the next use makes one through the factory now in place.
  std::unique_ptr<ClipboardLibrary> old;
  {
    SharedClipboard& shared = shared_clipboard();
    std::lock_guard lock(shared.mutex);
    old = std::move(shared.handle);
  }
}

}  // namespace peloryx::clipboard
