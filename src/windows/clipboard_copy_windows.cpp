/*
 * Puts text, a file or an image on the Windows clipboard through one shared library handle, and
 * every write passes through library_write under the shared lock. Before writing, text and images
 * have their content hashed and recorded as the program's own, and a file copy records its
 * canonical path. Errors come back as text, and no error means success.
 */
#include "windows/clipboard_copy_windows.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <filesystem>
#include <system_error>
#include <variant>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/clipboard_records.hpp"
#include "clipboard/content_key.hpp"
#include "util/text.hpp"
#include "windows/clipboard_win32.hpp"
#include "windows/folders.hpp"
#include "windows/image_codec_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;

// Runs a library write under the shared lock; a failure drops the handle.
template <typename Write>
CopyError library_write(Write write) {
  clipboard::SharedClipboard& shared = clipboard::shared_clipboard();
  std::lock_guard lock(shared.mutex);
  if (auto error = write(windows_clipboard(shared))) {
    shared.handle.reset();
    return clipboard::library_error_text(*error);
  }
  return std::nullopt;
}

// The whole file, or the system's text for why it cannot be read.
std::variant<std::string, std::string> read_whole_file(const std::string& path) {
  // Other processes may go on reading, writing or deleting the file while it is read.
  HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::variant<std::string, std::string>(std::in_place_index<1>,
                                                  windows_error_text(GetLastError()));
  std::string bytes;
  char buffer[64 * 1024];
  DWORD n = 0;
  BOOL ok = TRUE;
  // Ends at end of file (n of 0) or at the first failed read.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &n, nullptr)) && n > 0)
    bytes.append(buffer, n);
  // The code is taken before CloseHandle, which may set another one.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  if (!ok)
    return std::variant<std::string, std::string>(std::in_place_index<1>, windows_error_text(code));
  // Both alternatives are strings, so the index tells content (0) from an error (1).
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(bytes));
}

}  // namespace

CopyError write_text_to_clipboard_windows(const std::string& text) {
  const std::string_view trimmed = util::trim_unicode_whitespace(text);
  // The key hashes the trimmed text, while the text is written untrimmed; text made only of blanks
  // records no key but is still written.
  if (!trimmed.empty())
    clipboard::record_own_text_key(clipboard::hash_clipboard_content("txt", 0, 0, trimmed));
  return library_write([&](Win32Clipboard& library) { return library.set_text(text); });
}

CopyError set_clipboard_files_windows(const std::string& path_text) {
  std::error_code error;
  // An error from the status check counts as a missing file.
  const auto status = fs::status(fs::path(to_wide(path_text)), error);
  if (error || !fs::exists(status)) return "File does not exist";
  return library_write([&](Win32Clipboard& library) { return library.set_files({path_text}); });
}

CopyError set_clipboard_image_windows(std::string_view file_bytes) {
  auto decoded = decode_image_rgba(file_bytes);
  if (auto* message = std::get_if<std::string>(&decoded))
    return "Gagal mendekode berkas gambar: " + *message;
  auto& pixels = std::get<RgbaPixels>(decoded);
  // Keyed on the decoded pixels and their size, not on the file's bytes.
  clipboard::record_own_image_key(
      clipboard::hash_clipboard_content("img", pixels.width, pixels.height, pixels.bytes));
  return library_write([&](Win32Clipboard& library) { return library.set_image(pixels); });
}

CopyError copy_checked_file_to_clipboard_windows(const std::string& checked_path) {
  // Invalid bytes in the path become U+FFFD before any use.
  const std::string path_text = util::lossy_utf8(checked_path);
  std::error_code error;
  // When the path cannot be made canonical nothing is recorded, yet the copy is still tried.
  if (auto canonical = canonicalize_path(path_text, error)) {
    auto own = clipboard::lock_own_write_key();
    own->last_files = {std::move(*canonical)};
  }
  return set_clipboard_files_windows(path_text);
}

CopyError copy_checked_image_to_clipboard_windows(const std::string& checked_path) {
  auto read = read_whole_file(checked_path);
  if (read.index() == 1) return "Gagal membaca gambar: " + std::get<1>(read);
  std::string bytes = std::move(std::get<0>(read));
  // This key covers the raw file bytes with a size of zero; set_clipboard_image_windows then
  // records a second key from the pixels.
  clipboard::record_own_image_key(clipboard::hash_clipboard_content("img", 0, 0, bytes));
  return set_clipboard_image_windows(bytes);
}

}  // namespace peloryx::windows
