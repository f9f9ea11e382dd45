/*
 * Runs a hidden child process and collects its output. Arguments are converted to UTF-16 and
 * joined into one command line by the parser's quoting rules. The child gets NUL as input and two
 * pipes for output and errors, and create_process_with_handles lets it inherit only those handles.
 * run drains both pipes without blocking, sleeping 5 ms when they are idle, until the child exits
 * or the deadline passes. It then kills the child on timeout, drains what is left and records the
 * exit code. system_error_message turns a Win32 code into trimmed UTF-8 text with inserts filled.
 */
#include "windows/process_runner_windows.hpp"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "util/text.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Owns one handle and stores INVALID_HANDLE_VALUE as null, so one null test covers both failure
// values. out() lets a creating call write straight into it; it should be empty then, or the old
// handle is not closed.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : m_h(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return m_h; }
  HANDLE* out() { return &m_h; }
  void reset() {
    if (m_h) CloseHandle(m_h);
    m_h = nullptr;
  }
  explicit operator bool() const { return m_h != nullptr; }

 private:
  HANDLE m_h = nullptr;
};

// An argument as the parser reads it back: quoted when it is empty or holds
// a blank, a tab or a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  // Newline and vertical tab also split arguments, so they force quoting too. An empty argument
  // becomes "" so it still counts as an argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += quote_argument(arg);
}

// Takes what the pipe holds now, without blocking.
bool drain(HANDLE pipe, std::string& text, size_t limit, bool& truncated) {
  bool got = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
      return got;
    char buffer[16384];
    DWORD n = 0;
    const DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
    if (!ReadFile(pipe, buffer, want, &n, nullptr) || n == 0) return got;
    got = true;
    // room is 0 once the text has reached the limit; the min keeps the subtraction from wrapping.
    const size_t room = limit - std::min(limit, text.size());
    const size_t take = std::min<size_t>(room, n);
    text.append(buffer, take);
    if (take < n) truncated = true;
  }
}

// Both ends are created inheritable, then the read end is made non-inheritable so only the write
// end can reach the child.
bool make_pipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &sa, 0)) return false;
  return SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

std::wstring quote_argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The program name is read as a plain quoted run with no escapes. It stays bare when it holds no
// blank, tab or quote; otherwise it is quoted with its quotes removed. Every later argument goes
// through append_argument.
std::wstring build_command_line(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    if (i == 0 && !argv[0].empty() && argv[0].find_first_of(L" \t\"") == std::wstring::npos) {
      line += argv[0];  // the program name knows no escapes; plain names stay bare
    } else if (i == 0) {
      std::wstring name = argv[0];
      std::erase(name, L'"');  // a program name cannot hold a quote
      line += L'"' + name + L'"';
    } else {
      append_argument(line, argv[i]);
    }
  }
  return line;
}

// Replaces each insert (% then a digit 1-9, more digits, and an optional !format! part) with
// subject. An empty subject also removes the spaces before the insert. %% gives %, %n gives a
// space, and any other % stays as it is, e.g. "Cannot find %1." with subject x becomes "Cannot
// find x.".
std::wstring fill_message_inserts(std::wstring_view text, std::wstring_view subject) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const wchar_t next = text[i + 1];
    if (next >= L'1' && next <= L'9') {
      // An insert: its number and any "!format!" part after it.
      size_t end = i + 2;
      while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
      if (end < text.size() && text[end] == L'!') {
        const size_t close = text.find(L'!', end + 1);
        if (close != std::wstring_view::npos) end = close + 1;
      }
      if (subject.empty()) {
        while (!out.empty() && out.back() == L' ') out.pop_back();
      } else {
        out += subject;
      }
      // The loop's ++i then lands on `end`, the first character after the insert.
      i = end - 1;
    } else if (next == L'%') {
      out += L'%';
      ++i;
    } else if (next == L'n') {
      out += L' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string system_error_message(unsigned long code, std::wstring_view subject) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // FormatMessageW allocates the buffer itself. n is 0 when the code has no message, which leads
  // to the fallback below.
  std::wstring wide = n ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  std::string text = std::string(
      util::trim_unicode_whitespace(to_utf8_lossy(fill_message_inserts(wide, subject))));
  // E.g. code 12345 with no system text gives "Win32 error 12345".
  if (text.empty()) text = "Win32 error " + std::to_string(code);
  return text;
}

bool create_process_with_handles(const wchar_t* program, std::wstring& command_line, DWORD flags,
                                 HANDLE input, HANDLE output, HANDLE error,
                                 PROCESS_INFORMATION& started) {
  // Each of the three must be inheritable to be listed, and listed once.
  std::vector<HANDLE> handles;
  // Skips null and invalid handles, and lists a handle given for several streams only once, as
  // when the opener passes NUL three times.
  for (HANDLE h : {input, output, error}) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    if (std::find(handles.begin(), handles.end(), h) != handles.end()) continue;
    SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    handles.push_back(h);
  }
  SIZE_T size = 0;
  // This first call only reports the size the list needs, so its failure is expected and ignored.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  // Deletes the attribute list on every return after it was initialised.
  struct ListEnd {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListEnd() { DeleteProcThreadAttributeList(list); }
  } list_end{attributes};
  if (!handles.empty() &&
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return false;
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = input;
  info.StartupInfo.hStdOutput = output;
  info.StartupInfo.hStdError = error;
  info.lpAttributeList = attributes;
  // Inheritance is turned on only when the list holds handles, and the list limits it to them, so
  // this process's other inheritable handles stay out of the child.
  return CreateProcessW(program, command_line.data(), nullptr, nullptr, !handles.empty(),
                        flags | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &info.StartupInfo,
                        &started) != FALSE;
}

util::ProcessResult WindowsProcessRunner::run(const std::vector<std::string>& argv,
                                              const util::ProcessOptions& options) {
  util::ProcessResult result;
  // An empty argv fails as an invalid parameter without starting anything.
  if (argv.empty()) {
    result.err = system_error_message(ERROR_INVALID_PARAMETER);
    return result;
  }
  std::vector<std::wstring> wide_argv;
  for (const auto& a : argv) wide_argv.push_back(to_wide(a));
  std::wstring line = build_command_line(wide_argv);

  Handle out_read, out_write, err_read, err_write;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr));
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) || !null_in) {
    result.err = system_error_message(GetLastError());
    return result;
  }

  PROCESS_INFORMATION pi{};
  // With a null program, CreateProcessW takes the program from the line's first token.
  // CREATE_NO_WINDOW keeps a console window from appearing.
  if (!create_process_with_handles(nullptr, line, CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                   null_in.get(), out_write.get(), err_write.get(), pi)) {
    result.err = system_error_message(GetLastError());
    return result;
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  // Only the child keeps the write ends now.
  out_write.reset();
  err_write.reset();
  null_in.reset();

  // The deadline is on the steady clock, so changes to the system time do not move it.
  const auto deadline = Clock::now() + options.timeout;
  bool timed_out = false;
  for (;;) {
    const bool got_out =
        drain(out_read.get(), result.out, options.max_output_bytes, result.truncated);
    const bool got_err =
        drain(err_read.get(), result.err, options.max_output_bytes, result.truncated);
    // The exit check comes after draining, so output written just before the exit is read on this
    // pass or by the final drain.
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;
    if (Clock::now() >= deadline) {
      // The child is killed and waited for, so everything it wrote is in the pipes before the
      // final drain.
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), INFINITE);
      timed_out = true;
      break;
    }
    // Sleeps only when neither pipe gave data, so a busy child is read without pauses.
    if (!got_out && !got_err) std::this_thread::sleep_for(kPollInterval);
  }
  // The child has ended: what it wrote is in the pipes already. A
  // grandchild that inherited them may keep them open; it is not waited for.
  drain(out_read.get(), result.out, options.max_output_bytes, result.truncated);
  drain(err_read.get(), result.err, options.max_output_bytes, result.truncated);

  if (timed_out) {
    result.outcome = util::ProcessResult::Outcome::TimedOut;
    return result;
  }
  DWORD code = 0;
  // The exit code is read only for a normal exit; a timed-out result carries no exit status.
  GetExitCodeProcess(process.get(), &code);
  result.outcome = util::ProcessResult::Outcome::Exited;
  result.exit_status = static_cast<int>(code);
  return result;
}

}  // namespace peloryx::windows

namespace peloryx::util {

// One runner for the whole process, never destroyed.
ProcessRunner& system_process_runner() {
  static auto* runner = new windows::WindowsProcessRunner;
  return *runner;
}

}  // namespace peloryx::util
