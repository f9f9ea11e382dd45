/*
 * Reads one snapshot of the Windows clipboard for the watcher, asking the shared clipboard library
 * under its lock and falling back to raw Win32 for images. read_clipboard_windows first takes the
 * file list and keeps only paths that exist, canonicalised and without repeats. It then takes an
 * image, either RGBA pixels from the library or, when that fails, registered PNG bytes or a
 * CF_BITMAP rebuilt as a BMP and decoded. Text is asked for only when no file was kept. Images
 * carry a content key, and a key equal to the caller's own-write key gives an Unchanged image
 * without pixels; each part's throw is reported and leaves that part empty.
 */
#include "windows/clipboard_reader_windows.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <filesystem>
#include <system_error>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "util/text.hpp"
#include "windows/clipboard_win32.hpp"
#include "windows/folders.hpp"
#include "windows/image_codec_windows.hpp"
#include "windows/wide_text.hpp"
#include "util/report.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipboardImage;

// The length is passed explicitly so the view holds exactly the eight signature bytes that the PNG
// check compares against.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The key is computed from width, height and bytes before the bytes are moved into the result; a
// match with own_key drops the pixels and keeps only the key.
ClipboardImage image_from_pixels(RgbaPixels pixels, const std::optional<std::string>& own_key) {
  std::string key =
      clipboard::hash_clipboard_content("img", pixels.width, pixels.height, pixels.bytes);
  if (own_key && *own_key == key) return ClipboardImage::unchanged(std::move(key));
  return ClipboardImage::rgba(std::move(pixels.bytes), std::move(key), pixels.width, pixels.height);
}

// The library's request under the shared lock; a failed request drops the
// handle so the next user starts afresh. Nothing when the lock is unusable.
template <typename Request>
auto library_request(Request request)
    -> std::optional<decltype(request(std::declval<clipboard::ClipboardLibrary&>()))> {
  clipboard::SharedClipboard& shared = clipboard::shared_clipboard();
  std::lock_guard lock(shared.mutex);
  auto answer = request(windows_clipboard(shared));
  // Any alternative other than the first (the value asked for) resets the handle, so the next
  // windows_clipboard call builds a fresh Win32Clipboard.
  if (answer.index() != 0) shared.handle.reset();
  return answer;
}

// Paths whose status cannot be read, or that do not exist, are skipped; the rest are canonicalised
// and compared as wide fs::path values against those already kept, so a file listed twice is
// stored once.
void append_existing(std::vector<std::string>& files, const std::string& path) {
  std::error_code error;
  const auto status = fs::status(fs::path(to_wide(path)), error);
  if (error || !fs::exists(status)) return;
  auto canonical = canonicalize_path(path, error);
  if (!canonical) return;
  const fs::path candidate(to_wide(*canonical));
  for (const auto& known : files) {
    if (fs::path(to_wide(known)) == candidate) return;
  }
  files.push_back(std::move(*canonical));
}

// The CF_BITMAP picture (Windows converts a CF_DIB to it) as a BMP file:
// rows bottom-up, with a palette below 24 bits.
std::optional<std::string> bitmap_as_bmp() {
  auto bitmap = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
  if (!bitmap) return std::nullopt;
  BITMAP info{};
  if (!GetObjectW(bitmap, sizeof info, &info) || info.bmWidth <= 0 || info.bmHeight <= 0)
    return std::nullopt;
  // Width times height is taken in 64 bits so a huge bitmap cannot overflow before it is compared
  // with the pixel cap.
  if (uint64_t(info.bmWidth) * uint64_t(info.bmHeight) > kMaxClipboardPixels) return std::nullopt;
  const int depth = info.bmPlanes * info.bmBitsPixel;
  WORD bits = 32;
  // The bitmap depth is rounded up to the next DIB bit count: 15 bits becomes 16, and anything
  // above 32 stays 32.
  for (WORD step : {1, 4, 8, 16, 24, 32}) {
    if (depth <= step) {
      bits = step;
      break;
    }
  }
  // Below 24 bits a full palette of 2^bits entries is reserved: 8 bits gives 256 entries, 1024
  // bytes.
  const size_t palette = bits < 24 ? (size_t{1} << bits) : 0;
  // Rows are padded to whole 32-bit words: width 3 at 24 bits is (72 + 31) / 32 = 3 words, 12
  // bytes.
  const size_t stride = ((size_t(info.bmWidth) * bits + 31) / 32) * 4;
  const size_t image_size = stride * size_t(info.bmHeight);
  // Header, palette and pixels sit back to back, the packed layout bmp_file_from_dib expects.
  std::string dib(sizeof(BITMAPINFOHEADER) + palette * sizeof(RGBQUAD) + image_size, '\0');
  auto* header = reinterpret_cast<BITMAPINFO*>(dib.data());
  header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  header->bmiHeader.biWidth = info.bmWidth;
  header->bmiHeader.biHeight = info.bmHeight;
  header->bmiHeader.biPlanes = 1;
  header->bmiHeader.biBitCount = bits;
  header->bmiHeader.biCompression = BI_RGB;
  header->bmiHeader.biSizeImage = static_cast<DWORD>(image_size);
  header->bmiHeader.biClrUsed = static_cast<DWORD>(palette);
  HDC screen = GetDC(nullptr);
  if (!screen) return std::nullopt;
  const int rows = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight),
                             dib.data() + sizeof(BITMAPINFOHEADER) + palette * sizeof(RGBQUAD),
                             header, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // Fewer rows than the height means GetDIBits failed or stopped early; the picture is dropped.
  if (rows != info.bmHeight) return std::nullopt;
  return bmp_file_from_dib(dib);
}

}  // namespace

std::optional<ClipboardImage> read_image_directly(const std::optional<std::string>& own_image_key) {
  // Declared outside the session block so the clipboard is closed before the BMP is decoded.
  std::optional<std::string> bmp;
  {
    ClipboardSession session;
    if (!session) return std::nullopt;
    const UINT png = png_clipboard_format();
    // A zero format number means the "PNG" name could not be registered, so that path is skipped.
    if (png != 0 && IsClipboardFormatAvailable(png)) {
      if (HANDLE handle = GetClipboardData(png)) {
        std::string bytes;
        if (void* data = GlobalLock(handle)) {
          bytes.assign(static_cast<const char*>(data), GlobalSize(handle));
          GlobalUnlock(handle);
        }
        // Only the signature is checked; shorter data yields a shorter prefix and fails the
        // compare. The key is taken over the encoded bytes with zero dimensions, not over decoded
        // pixels.
        if (bytes.substr(0, kPngSignature.size()) == kPngSignature) {
          std::string key = clipboard::hash_clipboard_content("img", 0, 0, bytes);
          if (own_image_key && *own_image_key == key) return ClipboardImage::unchanged(key);
          return ClipboardImage::png(std::move(bytes), std::move(key));
        }
      }
    }
    // CF_DIB counts too because CF_BITMAP can be obtained from it.
    if (!IsClipboardFormatAvailable(CF_BITMAP) && !IsClipboardFormatAvailable(CF_DIB))
      return std::nullopt;
    bmp = bitmap_as_bmp();
  }
  if (!bmp) return std::nullopt;
  auto decoded = decode_image_rgba(*bmp);
  auto* pixels = std::get_if<RgbaPixels>(&decoded);
  if (!pixels) return std::nullopt;
  return image_from_pixels(std::move(*pixels), own_image_key);
}

// Files, image and text are read in that order, each in its own try, so one part's fault leaves
// the others intact.
clipboard::ClipboardSnapshot read_clipboard_windows(
    const std::optional<std::string>& own_image_key) {
  clipboard::ClipboardSnapshot snapshot;
  try {
    if (auto listed = library_request([](auto& library) { return library.get_files(); })) {
      if (auto* paths = std::get_if<std::vector<std::string>>(&*listed)) {
        for (const auto& path : *paths) append_existing(snapshot.files, path);
      }
    }
  } catch (...) {
    // The library answers its failures; a throw is a fault. It leaves the
    // snapshot without files.
    util::report_unexpected("Berkas papan klip gagal dibaca", std::current_exception());
  }
  try {
    std::optional<clipboard::LibraryResult<clipboard::RgbaImage>> image =
        library_request([](auto& library) { return library.get_image(); });
    // An absent answer or a library error falls back to the direct Win32 read.
    if (auto* rgba = image ? std::get_if<clipboard::RgbaImage>(&*image) : nullptr) {
      snapshot.image = image_from_pixels(
          RgbaPixels{rgba->width, rgba->height, std::move(rgba->bytes)}, own_image_key);
    } else {
      snapshot.image = read_image_directly(own_image_key);
    }
  } catch (...) {
    // Likewise without an image.
    util::report_unexpected("Gambar papan klip gagal dibaca", std::current_exception());
  }
  // Text is read only when no existing file was kept, and text that trims to nothing is left out.
  if (snapshot.files.empty()) {
    try {
      if (auto text = library_request([](auto& library) { return library.get_text(); })) {
        if (auto* t = std::get_if<std::string>(&*text);
            t && !util::trim_unicode_whitespace(*t).empty())
          snapshot.text = std::move(*t);
      }
    } catch (...) {
      // Likewise without text.
      util::report_unexpected("Teks papan klip gagal dibaca", std::current_exception());
    }
  }
  return snapshot;
}

}  // namespace peloryx::windows
