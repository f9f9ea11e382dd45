/*
 * Works out the program's per-user folders from environment variables and creates them along the
 * way. It also builds absolute paths to system programs and turns an existing path into its final
 * resolved form. env_unicode reads a variable in two calls, first the size and then the value, and
 * drops values that are not valid UTF-16. data_dir_path tries three variables in turn, and each
 * folder getter passes its result through created, which ignores creation errors and answers UTF-8
 * text. canonicalize_path opens a handle, asks for its final name with a buffer that grows as
 * needed, and then removes the extended-length prefix.
 */
#include "windows/folders.hpp"

#include <winsock2.h>
#include <windows.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;

// A variable that is set and holds valid UTF-16.
std::optional<std::wstring> env_unicode(const wchar_t* name) {
  // Clearing the last error first lets a zero return be told apart. ERROR_ENVVAR_NOT_FOUND means
  // unset, and any other zero is taken as a set but empty variable.
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();  // set, but empty
  }
  // needed counts the terminating NUL, so the buffer has room for it; on success the second call
  // answers the length without it.
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, value.data(), needed);
  // A result of needed or more means the value grew between the two calls. That case counts as
  // unset, like a failure.
  if (got == 0 || got >= needed) return std::nullopt;
  value.resize(got);
  // to_utf8_strict serves only as a check; the wide value itself is returned.
  if (!to_utf8_strict(value)) return std::nullopt;
  return value;
}

std::string created(const fs::path& dir) {
  std::error_code ec;
  // Errors are discarded: the path is answered even when creation failed, so callers only notice
  // on later use.
  fs::create_directories(dir, ec);
  return to_utf8_lossy(dir.wstring());
}

fs::path data_dir_path() {
  // The first variable that is set wins even when it is empty, and an empty value yields the
  // relative path "peloryx".
  for (const wchar_t* name : {L"LOCALAPPDATA", L"APPDATA", L"USERPROFILE"}) {
    if (auto base = env_unicode(name)) return fs::path(*base) / L"peloryx";
  }
  return fs::path(L".") / L"peloryx";
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

bool is_ascii_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string get_data_dir_windows() {
  return created(data_dir_path());
}

std::string get_pictures_dir_windows() {
  const auto profile = env_unicode(L"USERPROFILE");
  const fs::path base = profile ? fs::path(*profile) / L"Pictures" : fs::path(L".");
  return created(base / L"Peloryx");
}

std::string get_clipboard_images_dir_windows() {
  return created(data_dir_path() / L"clipboard_images");
}

std::string system_program_path(std::string_view name) {
  // When the buffer is too small, the call answers the size needed including the NUL; the buffer
  // grows to that size for a second try.
  std::wstring folder(MAX_PATH, L'\0');
  UINT n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (n >= folder.size()) {
    folder.resize(n);
    n = GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  }
  // Without it the usual place; never a bare name that a search would find.
  if (n == 0 || n >= folder.size()) return "C:\\Windows\\System32\\" + std::string(name);
  // On success n excludes the NUL, so this trims the unused tail.
  folder.resize(n);
  return to_utf8_lossy(folder) + "\\" + std::string(name);
}

std::string get_transfers_dir_windows() {
  return created(data_dir_path() / L"transfers");
}

std::string strip_verbatim_prefix(std::string_view text) {
  constexpr std::string_view kUnc = "\\\\?\\UNC\\";
  constexpr std::string_view kVerbatim = "\\\\?\\";
  // The UNC form is tested first because it also starts with the plain verbatim prefix. Testing
  // the plain prefix first would yield "UNC\server\share".
  if (text.size() >= kUnc.size() && text.substr(0, kUnc.size()) == kUnc)
    return "\\\\" + std::string(text.substr(kUnc.size()));
  if (text.substr(0, kVerbatim.size()) == kVerbatim) {
    const std::string_view rest = text.substr(kVerbatim.size());
    if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':') return std::string(rest);
  }
  return std::string(text);
}

std::optional<std::string> canonicalize_path(const std::string& path, std::error_code& error) {
  // Backup semantics lets the handle name a folder too; no access rights
  // are needed to ask for its name.
  HANDLE raw =
      CreateFileW(to_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return std::nullopt;
  }
  // The handle is closed on every return below, the failing ones included.
  std::unique_ptr<void, HandleCloser> handle(raw);
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(raw, buffer.data(), static_cast<DWORD>(buffer.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      error = std::error_code(static_cast<int>(GetLastError()), std::system_category());
      return std::nullopt;
    }
    // A result smaller than the buffer is the path length without the NUL; otherwise it is the
    // size needed including the NUL. For example, a 300-character path into 261 slots answers 301,
    // the buffer grows to 302, and the next pass fits.
    if (n < buffer.size()) {
      error.clear();
      return strip_verbatim_prefix(to_utf8_lossy(std::wstring_view(buffer.data(), n)));
    }
    buffer.resize(n + 1);
  }
}

}  // namespace peloryx::windows
