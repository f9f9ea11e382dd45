// A child for the process-runner tests.
//   args ...    prints each argument as parsed back from the command line,
//               hex-encoded UTF-8, one per line
//   exit N      writes to both streams, exits with N
//   hold        starts a grandchild that inherits the output pipes and
//               outlives this process
//   sleep MS
//   stall TEXT  writes TEXT to both streams, then never ends
//   use-handle N  writes "leak" to the handle numbered N, and prints the
//               port of the socket numbered N: what a child could do with
//               a handle of its parent's that it inherited
//   desktop FILE SECONDS  keeps the prefix's desktop in use: opens a window
//               on it, creates FILE once it has, and ends after SECONDS
//   desktop-owner  prints which process holds the desktop window: its id
//               and when it started
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "windows/wide_text.hpp"

int wmain() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) return 100;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) {
      for (unsigned char c : peloryx::windows::to_utf8_lossy(argv[i])) std::printf("%02x", c);
      std::printf("\n");
    }
    return 0;
  }
  if (mode == L"exit" && argc > 2) {
    std::fputs("to-out", stdout);
    std::fputs("to-err", stderr);
    return _wtoi(argv[2]);
  }
  if (mode == L"sleep" && argc > 2) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (mode == L"stall" && argc > 2) {
    const std::string text = peloryx::windows::to_utf8_lossy(argv[2]);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    Sleep(INFINITE);
  }
  if (mode == L"use-handle" && argc > 2) {
    const auto value = static_cast<uintptr_t>(_wtoi64(argv[2]));
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(value), "leak", 4, &written, nullptr);
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in bound{};
    int length = sizeof bound;
    if (getsockname(static_cast<SOCKET>(value), reinterpret_cast<sockaddr*>(&bound), &length) == 0)
      std::printf("port %u", static_cast<unsigned>(ntohs(bound.sin_port)));
    return 0;
  }
  if (mode == L"hold") {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 600000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
      return 101;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::fputs("parent-done", stdout);
    std::fflush(stdout);
    std::fprintf(stderr, "%lu", static_cast<unsigned long>(pi.dwProcessId));
    return 0;
  }
  if (mode == L"desktop" && argc > 3) {
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!window) return 103;
    const HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 104;
    CloseHandle(ready);
    SetTimer(window, 1, static_cast<UINT>(_wtoi(argv[3])) * 1000u, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER) {
      DispatchMessageW(&message);
    }
    return 0;
  }
  if (mode == L"desktop-owner") {
    DWORD owner = 0;
    GetWindowThreadProcessId(GetDesktopWindow(), &owner);
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
    FILETIME created{}, ended{}, kernel{}, user{};
    if (!process || !GetProcessTimes(process, &created, &ended, &kernel, &user)) return 105;
    CloseHandle(process);
    std::printf("%lu started at %lu.%lu", owner, created.dwHighDateTime, created.dwLowDateTime);
    return 0;
  }
  return 102;
}
