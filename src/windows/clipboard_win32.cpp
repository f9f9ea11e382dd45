/*
 * Implements the clipboard library interface on the raw Win32 clipboard. Each get_ and set_ method
 * opens a ClipboardSession, which retries OpenClipboard or a test-installed call fetched under a
 * mutex, and the session closes the clipboard on scope exit. Reads lock global handles through
 * LockedGlobal and copy the bytes out. Writes build their data first, empty the clipboard and hand
 * moveable memory to it through put. Images are written as a bottom-up BGRA CF_DIBV5 plus PNG and
 * read back as PNG or as a DIB wrapped into a BMP file by bmp_file_from_dib, decoded only after
 * the clipboard is closed. windows_clipboard keeps one Win32Clipboard in the shared record.
 */
#include "windows/clipboard_win32.hpp"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstring>
#include <mutex>
#include <thread>

#include "clipboard/history_store.hpp"
#include "util/text.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using clipboard::LibraryError;
using clipboard::LibraryErrorKind;

// Pairs the replaceable open call with the mutex that guards it between the test thread and
// watcher threads.
struct OpenCallHolder {
  std::mutex mutex;
  ClipboardOpenCall call;
};

OpenCallHolder& open_call_holder() {
  static auto* holder = new OpenCallHolder();  // immortal: used by detached threads
  return *holder;
}

// The call is copied under the lock and run after it is released, so a slow call never holds the
// mutex; with none installed, OpenClipboard(nullptr) opens the clipboard without an owner window.
bool open_once() {
  ClipboardOpenCall call;
  {
    std::lock_guard lock(open_call_holder().mutex);
    call = open_call_holder().call;
  }
  return call ? call() : OpenClipboard(nullptr) != FALSE;
}

LibraryError error_of(LibraryErrorKind kind, std::string detail = {}) {
  return LibraryError{kind, std::move(detail)};
}

}  // namespace

// Gives the system message followed by the code, for example "... (os error 5)".
std::string windows_error_text(unsigned long code) {
  return system_error_message(code) + " (os error " + std::to_string(code) + ")";
}

namespace {

// The bytes of a clipboard handle while it stays locked.
class LockedGlobal {
 public:
  // A null handle or a failed lock leaves data null and size 0; the destructor unlocks only what
  // was locked.
  explicit LockedGlobal(HANDLE handle) : m_handle(handle) {
    if (m_handle) m_data = GlobalLock(m_handle);
  }
  ~LockedGlobal() {
    if (m_data) GlobalUnlock(m_handle);
  }
  LockedGlobal(const LockedGlobal&) = delete;
  LockedGlobal& operator=(const LockedGlobal&) = delete;
  const void* data() const { return m_data; }
  // GlobalSize can exceed the bytes the owner wrote, which is why get_text cuts its text at the
  // first NUL.
  size_t size() const { return m_data ? GlobalSize(m_handle) : 0; }

 private:
  HANDLE m_handle;
  void* m_data = nullptr;
};

// Moveable memory holding `bytes`, or null.
HGLOBAL global_from(std::string_view bytes) {
  // An empty input still allocates one byte, since a zero-byte allocation cannot be locked for
  // copying.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
  if (!memory) return nullptr;
  void* target = GlobalLock(memory);
  if (!target) {
    GlobalFree(memory);
    return nullptr;
  }
  if (!bytes.empty()) std::memcpy(target, bytes.data(), bytes.size());
  GlobalUnlock(memory);
  return memory;
}

// Hands `bytes` to the open clipboard under `format`.
std::optional<LibraryError> put(UINT format, std::string_view bytes) {
  // On success the clipboard owns the memory and it must not be freed here.
  HGLOBAL memory = global_from(bytes);
  if (!memory) return error_of(LibraryErrorKind::Unknown, "GlobalAlloc failed");
  if (!SetClipboardData(format, memory)) {
    const DWORD code = GetLastError();
    GlobalFree(memory);  // still ours when the clipboard refused it
    return error_of(LibraryErrorKind::Unknown,
                    "SetClipboardData failed with error " + windows_error_text(code));
  }
  return std::nullopt;
}

// Answers nothing for an absent format, a null handle or memory that cannot be locked.
std::optional<std::string> clipboard_bytes(UINT format) {
  if (!IsClipboardFormatAvailable(format)) return std::nullopt;
  HANDLE handle = GetClipboardData(format);
  if (!handle) return std::nullopt;
  LockedGlobal locked(handle);
  if (!locked.data()) return std::nullopt;
  return std::string(static_cast<const char*>(locked.data()), locked.size());
}

// Copies four bytes in native order; callers make sure at + 4 lies within the data.
uint32_t read_u32(std::string_view b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

void write_u32(std::string& b, size_t at, uint32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

}  // namespace

void set_clipboard_open_call(ClipboardOpenCall call) {
  std::lock_guard lock(open_call_holder().mutex);
  open_call_holder().call = std::move(call);
}

// Up to kClipboardOpenAttempts tries with a wait between two tries and none after the last: six
// tries and five 5 ms waits, about 25 ms of sleeping at most.
ClipboardSession::ClipboardSession() {
  for (int attempt = 1; attempt <= kClipboardOpenAttempts; ++attempt) {
    if (open_once()) {
      m_open = true;
      return;
    }
    if (attempt < kClipboardOpenAttempts) std::this_thread::sleep_for(kClipboardOpenWait);
  }
}

ClipboardSession::~ClipboardSession() {
  if (m_open) CloseClipboard();
}

unsigned png_clipboard_format() {
  // Registering the same name returns the same number every time; 0 means the registration failed.
  return RegisterClipboardFormatW(L"PNG");
}

std::optional<std::string> bmp_file_from_dib(std::string_view dib) {
  // Sixteen bytes cover the core header's bit count at 10; larger headers need at least 40 bytes,
  // which also covers the colour count read at 32.
  if (dib.size() < 16) return std::nullopt;
  const uint32_t header = read_u32(dib, 0);
  if (header < 12 || header > dib.size()) return std::nullopt;
  uint32_t bits = 0;
  uint32_t compression = 0;
  uint32_t colours = 0;
  if (header == 12) {
    bits = static_cast<unsigned char>(dib[10]) | static_cast<unsigned char>(dib[11]) << 8;
  } else {
    if (header < 40) return std::nullopt;
    bits = static_cast<unsigned char>(dib[14]) | static_cast<unsigned char>(dib[15]) << 8;
    compression = read_u32(dib, 16);
    colours = read_u32(dib, 32);
  }
  // The offset starts just past the header and grows by masks and palette to where the pixels
  // begin, relative to the DIB start.
  uint64_t offset = header;
  // A plain info header is followed by its three colour masks.
  if (header == 40 && (compression == BI_BITFIELDS || compression == 6 /* BI_ALPHABITFIELDS */))
    offset += compression == BI_BITFIELDS ? 12 : 16;
  std::string packed(dib);
  if (bits <= 8) {
    // A 12-byte core header uses 3-byte palette entries, other headers 4: 8 bits with a colour
    // count of 0 adds 256 * 4 = 1024.
    const uint64_t entries = colours != 0 ? colours : (uint64_t{1} << bits);
    offset += entries * (header == 12 ? 3 : 4);
  } else if (colours != 0) {
    // Above 8 bits a colour table is only a hint (GetDIBits declares one for
    // 16 bits), and decoders expect the pixels right after the header: drop it.
    const uint64_t table = uint64_t{colours} * 4;
    if (offset + table > dib.size()) return std::nullopt;
    packed = std::string(dib.substr(0, offset)) + std::string(dib.substr(offset + table));
    // Zeroing the header's colour count keeps it from announcing the table that was just cut.
    write_u32(packed, 32, 0);
  }
  if (offset > packed.size()) return std::nullopt;
  std::string file(14, '\0');
  file[0] = 'B';
  file[1] = 'M';
  // The file size is 14 + DIB size, and the pixel offset at byte 10 is 14 + offset: a 40-byte
  // header with a full 8-bit palette starts pixels at 14 + 40 + 1024 = 1078.
  write_u32(file, 2, static_cast<uint32_t>(14 + packed.size()));
  write_u32(file, 10, static_cast<uint32_t>(14 + offset));
  file.append(packed);
  return file;
}

clipboard::LibraryResult<std::vector<std::string>> Win32Clipboard::get_files() {
  ClipboardSession session;
  if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
  if (!IsClipboardFormatAvailable(CF_HDROP)) return error_of(LibraryErrorKind::ContentNotAvailable);
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  if (!drop) return error_of(LibraryErrorKind::ContentNotAvailable);
  std::vector<std::string> paths;
  // Index 0xFFFFFFFF asks DragQueryFileW for the number of files instead of a name.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  const UINT taken = count > kMaxClipboardFiles ? static_cast<UINT>(kMaxClipboardFiles) : count;
  for (UINT i = 0; i < taken; ++i) {
    // The length excludes the terminator, hence the buffer of length + 1; empty entries are
    // skipped, and resizing to the copied count drops the trailing NUL.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::wstring path(length + 1, L'\0');
    const UINT copied = DragQueryFileW(drop, i, path.data(), length + 1);
    path.resize(copied);
    paths.push_back(to_utf8_lossy(path));
  }
  return paths;
}

clipboard::LibraryResult<clipboard::RgbaImage> Win32Clipboard::get_image() {
  std::optional<std::string> encoded;
  {
    ClipboardSession session;
    if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
    // Registered PNG bytes are preferred; CF_DIBV5 is used only when no PNG data could be read.
    if (const UINT png = png_clipboard_format()) encoded = clipboard_bytes(png);
    if (!encoded) {
      auto dib = clipboard_bytes(CF_DIBV5);
      if (!dib) return error_of(LibraryErrorKind::ContentNotAvailable);
      encoded = bmp_file_from_dib(*dib);
      if (!encoded) return error_of(LibraryErrorKind::ConversionFailure);
    }
  }
  // Decoded after the clipboard is closed again: a large picture takes time.
  auto decoded = decode_image_rgba(*encoded);
  auto* pixels = std::get_if<RgbaPixels>(&decoded);
  if (!pixels) return error_of(LibraryErrorKind::ConversionFailure);
  return clipboard::RgbaImage{pixels->width, pixels->height, std::move(pixels->bytes)};
}

clipboard::LibraryResult<std::string> Win32Clipboard::get_text() {
  ClipboardSession session;
  if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT))
    return error_of(LibraryErrorKind::ContentNotAvailable);
  HANDLE handle = GetClipboardData(CF_UNICODETEXT);
  LockedGlobal locked(handle);
  if (!locked.data()) return error_of(LibraryErrorKind::ContentNotAvailable);
  // The handle's byte size is turned into wide units, then cut at the first NUL, because the block
  // can hold bytes past the text.
  std::wstring_view wide(static_cast<const wchar_t*>(locked.data()),
                         locked.size() / sizeof(wchar_t));
  wide = wide.substr(0, wide.find(L'\0'));
  // Every UTF-16 unit is at least one UTF-8 byte: a text whose inner part
  // holds more units than the history keeps bytes is never stored, so it is
  // not converted at all.
  const auto is_space = [](wchar_t c) { return util::is_unicode_whitespace(c); };
  size_t first = 0;
  while (first < wide.size() && is_space(wide[first])) ++first;
  size_t last = wide.size();
  while (last > first && is_space(wide[last - 1])) --last;
  if (last - first > clipboard::kMaxClipboardTextBytes)
    return error_of(LibraryErrorKind::ContentNotAvailable);
  std::string text = to_utf8_lossy(wide);
  // Checked again after conversion because one UTF-16 unit can become up to three UTF-8 bytes; the
  // text returned is still the untrimmed one.
  if (util::trim_unicode_whitespace(text).size() > clipboard::kMaxClipboardTextBytes)
    return error_of(LibraryErrorKind::ContentNotAvailable);
  return text;
}

std::optional<LibraryError> Win32Clipboard::set_text(const std::string& text) {
  // Converted before the session opens so the clipboard is held only for the write; the terminator
  // is included in the bytes handed over.
  const std::wstring wide = to_wide(text);
  ClipboardSession session;
  if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
  if (!EmptyClipboard())
    return error_of(LibraryErrorKind::Unknown, windows_error_text(GetLastError()));
  return put(CF_UNICODETEXT, std::string_view(reinterpret_cast<const char*>(wide.c_str()),
                                              (wide.size() + 1) * sizeof(wchar_t)));
}

std::optional<LibraryError> Win32Clipboard::set_files(const std::vector<std::string>& paths) {
  // pFiles tells readers that the path list starts right after this header, and fWide marks the
  // names as wide; each path keeps its own NUL.
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::string data(reinterpret_cast<const char*>(&header), sizeof header);
  for (const auto& path : paths) {
    const std::wstring wide = to_wide(path);
    data.append(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
  }
  data.append(sizeof(wchar_t), '\0');  // the list ends with an empty name
  ClipboardSession session;
  if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
  if (!EmptyClipboard())
    return error_of(LibraryErrorKind::Unknown, windows_error_text(GetLastError()));
  return put(CF_HDROP, data);
}

std::optional<LibraryError> Win32Clipboard::set_image(const RgbaPixels& image) {
  // The byte count must equal width * height * 4, the sides must fit the header's LONG fields, and
  // the pixel size plus the 124-byte V5 header must stay within 32 bits.
  const uint64_t pixels = uint64_t{image.width} * image.height;
  if (image.width == 0 || image.height == 0 || image.bytes.size() != pixels * 4 ||
      image.width > INT32_MAX || image.height > INT32_MAX || pixels * 4 > UINT32_MAX - 124)
    return error_of(LibraryErrorKind::ConversionFailure);
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  header.bV5Height = static_cast<LONG>(image.height);  // rows bottom-up
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5SizeImage = static_cast<DWORD>(pixels * 4);
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  header.bV5CSType = LCS_sRGB;
  header.bV5Intent = LCS_GM_IMAGES;
  std::string dib(reinterpret_cast<const char*>(&header), sizeof header);
  dib.resize(sizeof header + pixels * 4);
  const size_t stride = size_t{image.width} * 4;
  // Row y is stored at row height - 1 - y, because a positive height means bottom-up, and R and B
  // are swapped to match the masks: RGBA becomes BGRA.
  for (uint32_t y = 0; y < image.height; ++y) {
    const char* from = image.bytes.data() + size_t{y} * stride;
    char* to = dib.data() + sizeof header + size_t{image.height - 1 - y} * stride;
    for (size_t x = 0; x < stride; x += 4) {
      to[x] = from[x + 2];
      to[x + 1] = from[x + 1];
      to[x + 2] = from[x];
      to[x + 3] = from[x + 3];
    }
  }
  // The PNG is encoded before the clipboard is opened, so a failed encode leaves the clipboard
  // untouched.
  const std::string png = encode_png_rgba(image);
  if (png.empty()) return error_of(LibraryErrorKind::ConversionFailure);
  const UINT png_format = png_clipboard_format();
  ClipboardSession session;
  if (!session) return error_of(LibraryErrorKind::ClipboardOccupied);
  if (!EmptyClipboard())
    return error_of(LibraryErrorKind::Unknown, windows_error_text(GetLastError()));
  // The DIB is placed first; if the PNG format then cannot be registered, the DIB stays on the
  // clipboard and an error is still returned.
  if (auto failed = put(CF_DIBV5, dib)) return failed;
  if (png_format == 0)
    return error_of(LibraryErrorKind::Unknown, windows_error_text(GetLastError()));
  return put(png_format, png);
}

Win32Clipboard& windows_clipboard(clipboard::SharedClipboard& shared) {
  // A handle of any other type, or none, is replaced by a new Win32Clipboard owned by the shared
  // record.
  auto* handle = dynamic_cast<Win32Clipboard*>(shared.handle.get());
  if (!handle) {
    auto created = std::make_unique<Win32Clipboard>();
    handle = created.get();
    shared.handle = std::move(created);
  }
  return *handle;
}

}  // namespace peloryx::windows
