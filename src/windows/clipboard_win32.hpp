#pragma once
// The Win32 clipboard behind the shared clipboard-library interface: file
// lists (CF_HDROP), images (registered "PNG", CF_DIBV5) and text
// (CF_UNICODETEXT), read and written with capped sizes. Every access opens
// the clipboard through one replaceable call and retries while another
// program holds it.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "clipboard/clipboard_library.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::windows {

// OpenClipboard is tried this often, with this wait between two tries.
inline constexpr int kClipboardOpenAttempts = 6;
inline constexpr std::chrono::milliseconds kClipboardOpenWait{5};

// A file list longer than this is cut to its first paths.
inline constexpr size_t kMaxClipboardFiles = 10'000;

// The call that opens the clipboard for this thread: OpenClipboard with no
// window unless a test installs another. An empty function restores it.
using ClipboardOpenCall = std::function<bool()>;
void set_clipboard_open_call(ClipboardOpenCall call);

// Opens the clipboard with the retries above; closes it when it ends.
class ClipboardSession {
 public:
  ClipboardSession();
  ~ClipboardSession();
  ClipboardSession(const ClipboardSession&) = delete;
  ClipboardSession& operator=(const ClipboardSession&) = delete;
  explicit operator bool() const { return m_open; }

 private:
  bool m_open = false;
};

// The system's text for a Win32 error code, with the code.
std::string windows_error_text(unsigned long code);

// The number of the registered format "PNG", or 0.
unsigned png_clipboard_format();

class Win32Clipboard : public clipboard::ClipboardLibrary {
 public:
  clipboard::LibraryResult<std::vector<std::string>> get_files() override;
  // "PNG" when offered, else CF_DIBV5, decoded to RGBA.
  clipboard::LibraryResult<clipboard::RgbaImage> get_image() override;
  // CF_UNICODETEXT as UTF-8; refused when its trimmed form is longer than
  // the history keeps.
  clipboard::LibraryResult<std::string> get_text() override;
  std::optional<clipboard::LibraryError> set_text(const std::string& text) override;
  // A CF_HDROP list of wide paths.
  std::optional<clipboard::LibraryError> set_files(const std::vector<std::string>& paths);
  // The picture as an sRGB CF_DIBV5 and as "PNG".
  std::optional<clipboard::LibraryError> set_image(const RgbaPixels& image);
};

// The shared record's handle, created when absent. Call with the record's
// mutex held.
Win32Clipboard& windows_clipboard(clipboard::SharedClipboard& shared);

// Wraps a packed DIB (header, masks, palette, pixels) in a BMP file.
std::optional<std::string> bmp_file_from_dib(std::string_view dib);

}  // namespace peloryx::windows
