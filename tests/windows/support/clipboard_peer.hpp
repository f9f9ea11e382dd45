#pragma once
// Starts the suite's clipboard peer as a separate program and waits for
// what it reports, never for a fixed time.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "windows/process_runner_windows.hpp"

namespace peloryx::windows::test {

inline std::wstring peer_program() {
  wchar_t self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"win_clipboard_peer.exe";
}

class ProcessHandle {
 public:
  explicit ProcessHandle(const std::vector<std::wstring>& args) {
    std::wstring line = quote_argument(peer_program());
    for (const auto& a : args) line += L" " + quote_argument(a);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &info)) {
      CloseHandle(info.hThread);
      m_process = info.hProcess;
    }
  }
  ~ProcessHandle() {
    if (m_process) CloseHandle(m_process);
  }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  HANDLE get() const { return m_process; }

 private:
  HANDLE m_process = nullptr;
};

// A peer that keeps its content on the clipboard while it lives: wine
// empties the clipboard when its owner exits.
class ClipboardPeer {
 public:
  ClipboardPeer(const std::wstring& mode, const std::vector<std::wstring>& rest) {
    static int counter = 0;
    const std::wstring tag =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    const std::wstring ready_name = L"peloryx-peer-ready-" + tag;
    const std::wstring quit_name = L"peloryx-peer-quit-" + tag;
    m_ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    m_quit = CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str());
    std::vector<std::wstring> args{mode, ready_name, quit_name};
    args.insert(args.end(), rest.begin(), rest.end());
    m_process = std::make_unique<ProcessHandle>(args);
    if (!m_process->get()) {
      ADD_FAILURE() << "the clipboard peer did not start";
      return;
    }
    const HANDLE waits[] = {m_ready, m_process->get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
    if (woke != WAIT_OBJECT_0) ADD_FAILURE() << "the clipboard peer did not set its content";
  }
  ~ClipboardPeer() {
    SetEvent(m_quit);
    if (m_process && m_process->get()) WaitForSingleObject(m_process->get(), 60000);
    CloseHandle(m_ready);
    CloseHandle(m_quit);
  }
  ClipboardPeer(const ClipboardPeer&) = delete;
  ClipboardPeer& operator=(const ClipboardPeer&) = delete;

 private:
  HANDLE m_ready = nullptr;
  HANDLE m_quit = nullptr;
  std::unique_ptr<ProcessHandle> m_process;
};

// What another program finds on the clipboard, one line per item
// ("file PATH", "text TEXT", "dibv5 W H BITS", "png SIZE").
inline std::string describe_clipboard(const std::wstring& report_path) {
  ProcessHandle peer({L"describe", report_path});
  if (!peer.get() || WaitForSingleObject(peer.get(), 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the describing peer did not finish";
    return {};
  }
  std::ifstream in(std::filesystem::path(report_path), std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace peloryx::windows::test
