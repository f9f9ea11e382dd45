#pragma once
// The clipboard access that needs no GUI thread: one process-wide handle
// behind `shared_clipboard`, with the five failure kinds the page logs.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace peloryx::clipboard {

enum class LibraryErrorKind {
  ContentNotAvailable,
  ClipboardNotSupported,
  ClipboardOccupied,
  ConversionFailure,
  Unknown
};

struct LibraryError {
  LibraryErrorKind kind = LibraryErrorKind::Unknown;
  std::string detail;  // for Unknown
};

// The user-facing description of a failure kind.
std::string library_error_text(const LibraryError& error);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string bytes;
};

template <typename T>
using LibraryResult = std::variant<T, LibraryError>;

class ClipboardLibrary {
 public:
  virtual ~ClipboardLibrary() = default;
  virtual LibraryResult<std::vector<std::string>> get_files() = 0;
  virtual LibraryResult<RgbaImage> get_image() = 0;
  virtual LibraryResult<std::string> get_text() = 0;
  virtual std::optional<LibraryError> set_text(const std::string& text) = 0;
  // The clipboard's data offered as `type` (a MIME type), as it is; at most
  // `limit` bytes. Only the X11 library has named formats.
  virtual LibraryResult<std::string> get_data(const std::string& type, size_t limit) {
    static_cast<void>(type);
    static_cast<void>(limit);
    return LibraryError{LibraryErrorKind::ContentNotAvailable, {}};
  }
  // True while a request that a read gave up on may still be answered by
  // the clipboard's owner, its parts still arriving, or has been answered
  // and waits for the next read: a reader then asks here rather than
  // anywhere else, so the owner is not asked again in the middle of it.
  virtual bool transfer_pending() { return false; }
};

using LibraryFactory = std::function<LibraryResult<std::unique_ptr<ClipboardLibrary>>()>;

// The handle record: lock `mutex` for every use of `handle`.
struct SharedClipboard {
  std::mutex mutex;
  std::unique_ptr<ClipboardLibrary> handle;
};
SharedClipboard& shared_clipboard();

// Creates a handle. Replaceable for tests: a new factory (or none, for the
// real library again) also lets go of the shared handle made before it.
LibraryResult<std::unique_ptr<ClipboardLibrary>> create_clipboard_library();
void set_clipboard_library_factory(LibraryFactory factory);

}  // namespace peloryx::clipboard
