// Another program on the clipboard, for the clipboard suite: it either puts
// one kind of content on the clipboard and keeps it there until told to
// quit (wine empties the clipboard when its owner exits), or describes what
// the clipboard holds.
//   clipboard_peer set-text READY QUIT TEXT
//   clipboard_peer set-text-file READY QUIT FILE     (UTF-8, any length)
//   clipboard_peer set-files READY QUIT PATH...
//   clipboard_peer set-dib READY QUIT WIDTH HEIGHT   (32-bit, pattern pixels)
//   clipboard_peer set-png READY QUIT FILE          (registered "PNG" only)
//   clipboard_peer describe OUT-FILE
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool open_clipboard() {
  for (int i = 0; i < 200; ++i) {
    if (OpenClipboard(nullptr)) return true;
    Sleep(10);
  }
  return false;
}

bool put(UINT format, const void* data, size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return false;
  std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  return SetClipboardData(format, memory) != nullptr;
}

std::string narrow(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string read_file(const wchar_t* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The pixel the suite expects at (x, y) of a set-dib picture, as B G R A.
void pattern_pixel(int x, int y, unsigned char* bgra) {
  bgra[0] = static_cast<unsigned char>(17 * (x + y));
  bgra[1] = static_cast<unsigned char>(40 * y);
  bgra[2] = static_cast<unsigned char>(30 * x);
  bgra[3] = 255;
}

bool set_content(int argc, wchar_t** argv) {
  const std::wstring mode = argv[1];
  if (!open_clipboard()) return false;
  EmptyClipboard();
  bool ok = false;
  if (mode == L"set-text") {
    const std::wstring text = argv[4];
    ok = put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  } else if (mode == L"set-text-file") {
    const std::string utf8 = read_file(argv[4]);
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), n);
    ok = put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  } else if (mode == L"set-files") {
    DROPFILES header{};
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::string data(reinterpret_cast<const char*>(&header), sizeof header);
    for (int i = 4; i < argc; ++i) {
      data.append(reinterpret_cast<const char*>(argv[i]), (wcslen(argv[i]) + 1) * sizeof(wchar_t));
    }
    data.append(sizeof(wchar_t), '\0');
    ok = put(CF_HDROP, data.data(), data.size());
  } else if (mode == L"set-dib") {
    const int width = _wtoi(argv[4]);
    const int height = _wtoi(argv[5]);
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;  // bottom-up
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    std::string data(reinterpret_cast<const char*>(&header), sizeof header);
    for (int row = height - 1; row >= 0; --row) {
      for (int x = 0; x < width; ++x) {
        unsigned char bgra[4];
        pattern_pixel(x, row, bgra);
        data.append(reinterpret_cast<const char*>(bgra), 4);
      }
    }
    ok = put(CF_DIB, data.data(), data.size());
  } else if (mode == L"set-png") {
    const std::string png = read_file(argv[4]);
    ok = !png.empty() && put(RegisterClipboardFormatW(L"PNG"), png.data(), png.size());
  }
  CloseClipboard();
  return ok;
}

// One line per thing found: "file PATH", "text TEXT", "dibv5 W H BITS",
// "png BYTES".
int describe(const wchar_t* out_path) {
  std::ostringstream report;
  if (!open_clipboard()) return 3;
  if (IsClipboardFormatAvailable(CF_HDROP)) {
    auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    const UINT count = drop ? DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) : 0;
    for (UINT i = 0; i < count; ++i) {
      wchar_t path[4096];
      DragQueryFileW(drop, i, path, 4096);
      report << "file " << narrow(path) << "\n";
    }
  }
  if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      report << "text " << narrow(static_cast<const wchar_t*>(GlobalLock(h))) << "\n";
      GlobalUnlock(h);
    }
  }
  if (IsClipboardFormatAvailable(CF_DIBV5)) {
    if (HANDLE h = GetClipboardData(CF_DIBV5)) {
      const auto* header = static_cast<const BITMAPV5HEADER*>(GlobalLock(h));
      report << "dibv5 " << header->bV5Width << " " << header->bV5Height << " "
             << header->bV5BitCount << "\n";
      GlobalUnlock(h);
    }
  }
  const UINT png = RegisterClipboardFormatW(L"PNG");
  if (IsClipboardFormatAvailable(png)) {
    if (HANDLE h = GetClipboardData(png)) report << "png " << GlobalSize(h) << "\n";
  }
  CloseClipboard();
  std::ofstream(out_path, std::ios::binary) << report.str();
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"describe") return describe(argv[2]);
  if (argc < 5) return 2;
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
  if (!ready || !quit) return 2;
  if (!set_content(argc, argv)) return 1;
  SetEvent(ready);
  // Bounded, so a suite that died never leaves this behind.
  WaitForSingleObject(quit, 120000);
  return 0;
}
