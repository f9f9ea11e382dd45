// Finding WebView2Loader.dll beside the executable and asking it for the
// installed WebView2 Runtime.
#include "windows/webview/runtime.hpp"

#include <cstdio>
#include <string>

#include "windows/wide_text.hpp"

namespace peloryx::windows::webview {
namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

const std::wstring kNoRuntimeMessage =
    L"WebView2 Runtime tidak ditemukan. Pasang Microsoft Edge WebView2 Runtime, lalu jalankan "
    L"Peloryx lagi.";

std::wstring hex_code(HRESULT result) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Entry points are looked up by name; the cast gives them the types that
// WebView2.h declares for them.
template <typename Function>
Function entry_point(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return L".";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

RuntimeCheck check_webview2_runtime(const std::wstring& folder) {
  RuntimeCheck check;
  const std::wstring path = folder + L"\\" + kLoaderName;
  // The loader's own imports come from its folder and System32 only.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    check.problem = L"WebView2Loader.dll tidak dapat dimuat dari folder Peloryx (" + path +
                    L", galat " + std::to_wstring(error) +
                    L"). Pasang ulang Peloryx, lalu jalankan lagi.";
    return check;
  }
  check.loader.module = module;
  check.loader.create_environment =
      entry_point<CreateEnvironmentWithOptions>(module, "CreateCoreWebView2EnvironmentWithOptions");
  check.loader.available_browser_version = entry_point<GetAvailableBrowserVersionString>(
      module, "GetAvailableCoreWebView2BrowserVersionString");
  if (check.loader.create_environment == nullptr ||
      check.loader.available_browser_version == nullptr) {
    check.loader = {};
    FreeLibrary(module);
    check.problem = L"WebView2Loader.dll di folder Peloryx (" + path +
                    L") tidak dapat dipakai. Pasang ulang Peloryx, lalu jalankan lagi.";
    return check;
  }

  LPWSTR version = nullptr;
  const HRESULT result = check.loader.available_browser_version(nullptr, &version);
  if (SUCCEEDED(result) && version != nullptr) check.version = version;
  CoTaskMemFree(version);
  if (check.version.empty()) {
    // No runtime answers "file not found"; any other failure is shown with
    // its code.
    check.problem = kNoRuntimeMessage;
    if (FAILED(result) && result != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      check.problem += L" (galat " + hex_code(result) + L")";
    }
  }
  return check;
}

bool standard_error_is_read(HANDLE error) {
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) return true;
  // NUL and other character devices are no reader.
  const DWORD type = GetFileType(error);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

void report_fatal(const std::wstring& message) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (standard_error_is_read(error)) {
    const std::wstring line = message + L"\n";
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(error, &mode)) {
      if (WriteConsoleW(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return;
      }
    } else {
      const std::string text = to_utf8_lossy(line);
      if (WriteFile(error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
          written == text.size()) {
        return;
      }
    }
  }
  // No one reads standard error (or it cannot be written): the user sees a box.
  MessageBoxW(nullptr, message.c_str(), L"Peloryx", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace peloryx::windows::webview
