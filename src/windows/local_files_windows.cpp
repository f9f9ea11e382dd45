// The asset scope's files on Windows: real paths by the file's final name
// (links and junctions resolved), the user's folders from the system's
// known folders.
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>

#include "shell/asset_scope.hpp"
#include "shell/local_files.hpp"
#include "windows/folders.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::shell {
namespace {

using windows::to_utf8_strict;
using windows::to_wide;

// Resolves a known folder to UTF-8. The shell's buffer is freed on every path, since CoTaskMemFree
// accepts null. An empty result is treated as no folder.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw)) && raw) {
    out = to_utf8_strict(raw);
  }
  CoTaskMemFree(raw);
  if (out && out->empty()) out.reset();
  return out;
}

std::optional<std::string> temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::nullopt;
  std::wstring path(buffer, n);
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return to_utf8_strict(path);
}

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

// Converts both strings to UTF-16 and compares them ordinally with case folding, so no locale
// rules apply.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  const std::wstring wa = to_wide(a), wb = to_wide(b);
  return CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                              static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

ScopeVariables scope_variables_from_environment(std::string_view identifier) {
  ScopeVariables v;
  const std::pair<const char*, const KNOWNFOLDERID*> folders[] = {
      {"HOME", &FOLDERID_Profile},          {"PICTURE", &FOLDERID_Pictures},
      {"DESKTOP", &FOLDERID_Desktop},       {"DOCUMENT", &FOLDERID_Documents},
      {"DOWNLOAD", &FOLDERID_Downloads},    {"VIDEO", &FOLDERID_Videos},
      {"AUDIO", &FOLDERID_Music},           {"DATA", &FOLDERID_RoamingAppData},
      {"LOCALDATA", &FOLDERID_LocalAppData}};
  for (const auto& [name, id] : folders) {
    if (auto path = known_folder(*id)) v[name] = *path;
  }
  // The application's own folders, named after its identifier.
  if (auto it = v.find("DATA"); it != v.end())
    v["APPDATA"] = it->second + "\\" + std::string(identifier);
  if (auto it = v.find("LOCALDATA"); it != v.end())
    v["APPLOCALDATA"] = it->second + "\\" + std::string(identifier);
  if (auto temp = temp_folder()) v["TEMP"] = *temp;
  return v;
}

namespace local_files {

bool is_absolute(std::string_view path) {
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && is_separator(path[2]);
  const bool unc = path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]);
  return drive || unc;
}

std::string native_separators(std::string_view relative) {
  std::string out(relative);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::optional<std::string> real_path(const std::string& path) {
  std::error_code error;
  return windows::canonicalize_path(path, error);
}

// Tells whether path equals root or lies beneath it, ignoring case. With root C:\data, C:\DATA\x
// is within but C:\database is not, because the character after the root must be a separator
// unless the root already ends in one.
bool is_within(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  if (path.size() == root.size()) return same_text_ignoring_case(path, root);
  // A drive's root ("C:\") already ends in a separator.
  const bool root_ends = is_separator(root.back());
  if (path.size() < root.size() + (root_ends ? 0 : 1)) return false;
  if (!root_ends && !is_separator(path[root.size()])) return false;
  return same_text_ignoring_case(std::string_view(path).substr(0, root.size()), root);
}

// Anything reported as neither directory nor device counts as a file. A missing path gives
// INVALID_FILE_ATTRIBUTES and so false.
bool is_regular_file(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

// Opens for reading while letting others read, write and delete the file. A failed open sets
// status 404. A handle that is not a disk file, or that is a directory, is closed first and sets
// 403.
std::optional<File> File::open(const std::string& path, int& status) {
  HANDLE handle = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    status = 404;
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(handle);
    status = 403;
    return std::nullopt;
  }
  // Joins the two 32-bit halves into the 64-bit size.
  const uint64_t size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return File(reinterpret_cast<intptr_t>(handle), size);
}

// The moved-from object keeps INVALID_HANDLE_VALUE, so its destructor closes nothing.
File::File(File&& other) noexcept : m_handle(other.m_handle), m_size(other.m_size) {
  other.m_handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

File::~File() {
  if (reinterpret_cast<HANDLE>(m_handle) != INVALID_HANDLE_VALUE)
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

// Each read names its offset in OVERLAPPED, so the handle's file pointer does not matter. Reads go
// in chunks of at most 1 GiB because ReadFile takes a DWORD length. An error or end of file stops
// early, and the result shrinks to what was read.
std::string File::read(uint64_t offset, uint64_t length) const {
  std::string body(length, '\0');
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = offset + done;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(length - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), body.data() + done, chunk, &got, &where) ||
        got == 0)
      break;
    done += got;
  }
  body.resize(done);
  return body;
}

}  // namespace local_files
}  // namespace peloryx::shell
