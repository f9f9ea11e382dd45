#pragma once
// Helpers of the Windows suites: a private temporary folder and
// environment variables set for one scope.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "windows/wide_text.hpp"

namespace peloryx::windows::test {

inline std::wstring wide(const std::string& utf8) {
  return to_wide(utf8);
}

// `name` under the System32 folder, where the program must start system
// tools from.
inline std::string in_system_folder(const std::string& name) {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH + 1);
  return to_utf8_lossy(std::wstring(folder, n)) + "\\" + name;
}
inline const std::string kSystemPowerShell =
    in_system_folder("WindowsPowerShell\\v1.0\\powershell.exe");

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, base);
    static int counter = 0;
    m_path = std::filesystem::path(std::wstring(base, n)) /
             (L"peloryx-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter));
    std::filesystem::create_directories(m_path);
    // Canonical spelling, so tests can compare answers with it.
    m_path = std::filesystem::canonical(m_path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path() const { return to_utf8_lossy(m_path.wstring()); }
  std::wstring wpath() const { return m_path.wstring(); }

 private:
  std::filesystem::path m_path;
};

// Sets (or with nullptr removes) a variable, restoring it at scope end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(wide(name)) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(m_name.c_str(), buf, 32768);
    if (n > 0 && n < 32768) m_old = std::wstring(buf, n);
    SetEnvironmentVariableW(m_name.c_str(), value ? wide(value).c_str() : nullptr);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::wstring m_name;
  std::optional<std::wstring> m_old;
};

// Dispatches this thread's messages until `done` holds; false when it did
// not within the limit (which only a broken program reaches).
inline bool pump_until(const std::function<bool()>& done, ULONGLONG limit_ms = 60000) {
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE,
                              static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)),
                              QS_ALLINPUT);
  }
}

}  // namespace peloryx::windows::test
