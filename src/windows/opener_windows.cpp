/*
 * Opens files with their default application through ShellExecuteExW, and reveals them in Explorer
 * by starting explorer.exe /select with the quoted path. Both go through the Opener interface, and
 * system_opener's instance is never destroyed. The command wrappers turn a non-empty error text
 * into a CommandError.
 */
#include "windows/opener_windows.hpp"

#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "core/errors.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

class SystemOpener final : public Opener {
 public:
  std::string open(const std::wstring& path) override {
    // Shell extensions that open some kinds of files need COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC makes the call finish the launch before returning. FLAG_NO_UI suppresses the shell's
    // error dialogs, so the failure comes back as text.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool opened = ShellExecuteExW(&info);
    // Read before CoUninitialize, which could overwrite the last error.
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    return opened ? std::string() : system_error_message(code, path);
  }

  std::string start(const std::wstring& program, const std::wstring& command_line) override {
    std::wstring line = command_line;  // CreateProcessW may write into it
    // The program outlives this one (Explorer stays): it gets NUL for its
    // standard handles, never this process's output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE null_device =
        CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    PROCESS_INFORMATION process{};
    // If NUL cannot be opened, the child gets null standard handles instead of failing to start.
    const HANDLE given = null_device == INVALID_HANDLE_VALUE ? nullptr : null_device;
    const bool started =
        create_process_with_handles(program.c_str(), line, 0, given, given, given, process);
    const DWORD code = GetLastError();
    if (given) CloseHandle(given);
    if (!started) return system_error_message(code, program);
    // The child is never waited on, and both of its handles are closed at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
  }
};

}  // namespace

Opener& system_opener() {
  static auto* opener = new SystemOpener;
  return *opener;
}

std::wstring explorer_path() {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = GetWindowsDirectoryW(folder, MAX_PATH + 1);
  // A failed call or a path too long for the buffer falls back to the bare name.
  if (n == 0 || n > MAX_PATH) return L"explorer.exe";
  return std::wstring(folder, n) + L"\\explorer.exe";
}

std::wstring reveal_command_line(const std::wstring& path) {
  return L"explorer.exe /select," + quote_argument(path);
}

void open_path_windows(Opener& opener, const std::string& path) {
  const std::string error = opener.open(to_wide(path));
  if (!error.empty()) throw CommandError("Gagal membuka berkas: " + error);
}

void show_in_folder_windows(Opener& opener, const std::string& path) {
  const std::string error = opener.start(explorer_path(), reveal_command_line(to_wide(path)));
  if (!error.empty()) throw CommandError("Gagal menampilkan berkas di folder: " + error);
}

}  // namespace peloryx::windows
