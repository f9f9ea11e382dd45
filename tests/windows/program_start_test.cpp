// peloryx.exe started where it cannot show its window: no WebView2 Runtime
// is installed (as under wine), or its loader is missing beside it. It says
// why on standard error and stops with the fatal status, before it touches
// the data folder or the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/helper_path.hpp"
#include "support/win_env.hpp"
#include "windows/process_runner_windows.hpp"
#include "windows/webview/runtime.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kProgram = test::host_path_on_z(PELORYX_PROGRAM);
constexpr char kNoRuntime[] =
    "WebView2 Runtime tidak ditemukan. Pasang Microsoft Edge WebView2 Runtime, lalu jalankan "
    "Peloryx lagi.";

struct Entry {
  std::uintmax_t size;  // 0 for a folder
  fs::file_time_type modified;
  bool operator==(const Entry&) const = default;
};
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << entry.size << " bytes, modified at " << entry.modified.time_since_epoch().count();
}

// Every file and folder under `root`, with its size and modification time:
// any write moves the time. Contents are left unread, as one of the files is
// a copy of the program.
std::map<std::wstring, Entry> snapshot(const fs::path& root) {
  std::map<std::wstring, Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    entries[fs::relative(item.path(), root).wstring()] = {
        item.is_regular_file() ? item.file_size() : 0, item.last_write_time()};
  }
  return entries;
}

// The three folders the data folder may come from, each empty and private to
// the test; the program inherits them through its environment.
class StartWithoutWebView2 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, folder] :
         {std::pair{"LOCALAPPDATA", L"Local"}, std::pair{"APPDATA", L"Roaming"},
          std::pair{"USERPROFILE", L"Profile"}}) {
      fs::create_directories(root() / folder);
      m_env.push_back(std::make_unique<test::ScopedEnv>(
          name, to_utf8_lossy((root() / folder).wstring()).c_str()));
    }
  }

  fs::path root() const { return m_root.wpath(); }

  // Runs the program and checks that it stopped with `message` and left
  // every file under the three folders as it was.
  void expect_fatal_stop(const std::string& program, const std::string& message) {
    const auto before = snapshot(root());
    // A wait for the exit, which a message box would block: the limit only
    // turns that fault into a failure.
    const util::ProcessResult result = WindowsProcessRunner().run({program}, {.timeout = 60s});
    ASSERT_EQ(result.outcome, util::ProcessResult::Outcome::Exited) << result.err;
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_EQ(snapshot(root()), before);
  }

  test::TempDir m_root;
  std::vector<std::unique_ptr<test::ScopedEnv>> m_env;
};

TEST_F(StartWithoutWebView2, NoRuntimeLeavesAnExistingDatabaseAlone) {
  const fs::path data = root() / L"Local" / L"peloryx";
  fs::create_directories(data);
  const std::string database = to_utf8_lossy((data / L"peloryx.db").wstring());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('kept');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // An old time, so that any write would show.
  fs::last_write_time(data / L"peloryx.db", fs::file_time_type::clock::now() - 24h * 400);

  expect_fatal_stop(kProgram, kNoRuntime);
  EXPECT_TRUE(fs::exists(data / L"peloryx.db"));
}

TEST_F(StartWithoutWebView2, NoRuntimeCreatesNoDataFolder) {
  expect_fatal_stop(kProgram, kNoRuntime);
  for (const wchar_t* folder : {L"Local", L"Roaming", L"Profile"}) {
    EXPECT_TRUE(fs::is_empty(root() / folder)) << to_utf8_lossy(folder);
  }
}

TEST_F(StartWithoutWebView2, MissingLoaderIsNamed) {
  // A copy of the program in a folder without WebView2Loader.dll.
  const fs::path alone = root() / L"Alone";
  fs::create_directories(alone);
  fs::copy_file(fs::path(to_wide(kProgram)), alone / L"peloryx.exe");

  expect_fatal_stop(to_utf8_lossy((alone / L"peloryx.exe").wstring()),
                    "WebView2Loader.dll tidak dapat dimuat dari folder Peloryx (" +
                        to_utf8_lossy((alone / L"WebView2Loader.dll").wstring()));
}

// The fatal message goes where someone reads it: standard error when that
// is a pipe or a file, a message box when it goes nowhere (NUL, no handle).
TEST(FatalMessage, StandardErrorCountsAsReadOnlyWhenSomethingKeepsIt) {
  test::TempDir dir;
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  ASSERT_TRUE(CreatePipe(&pipe_read, &pipe_write, nullptr, 0));
  const std::wstring file_path = dir.wpath() + L"\\err.txt";
  const HANDLE file = CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  struct Case {
    const char* what;
    HANDLE handle;
    bool read;
  };
  const Case cases[] = {
      {"a pipe", pipe_write, true},
      {"a file", file, true},
      {"NUL", nul, false},
      {"no handle", nullptr, false},
      {"an invalid handle", INVALID_HANDLE_VALUE, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webview::standard_error_is_read(c.handle), c.read) << c.what;
  for (HANDLE h : {pipe_read, pipe_write, file, nul}) CloseHandle(h);
}

}  // namespace
}  // namespace peloryx::windows
