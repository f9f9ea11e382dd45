// Folders and canonical paths against the real calls under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/win_env.hpp"
#include "windows/folders.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Each row unsets one more variable, LOCALAPPDATA, then APPDATA, then USERPROFILE, and the first
// still set decides; with none set the folder is .\peloryx in the working folder.
TEST(WindowsFolders, DataFolderTakesTheFirstUsableVariable) {
  TempDir tmp;
  const std::string local = tmp.path() + "\\local", roaming = tmp.path() + "\\roaming",
                    profile = tmp.path() + "\\profile";
  struct Case {
    const char* local;
    const char* roaming;
    const char* profile;
    std::string expected;
  };
  const Case cases[] = {
      {local.c_str(), roaming.c_str(), profile.c_str(), local + "\\peloryx"},
      {nullptr, roaming.c_str(), profile.c_str(), roaming + "\\peloryx"},
      {nullptr, nullptr, profile.c_str(), profile + "\\peloryx"},
      {nullptr, nullptr, nullptr, ".\\peloryx"},
  };
  const fs::path old_cwd = fs::current_path();
  // The working folder moves into the temporary directory so the .\peloryx fallback is created
  // there, and it is set back after the loop.
  fs::current_path(fs::path(tmp.wpath()));
  for (const Case& c : cases) {
    ScopedEnv a("LOCALAPPDATA", c.local), b("APPDATA", c.roaming), p("USERPROFILE", c.profile);
    const std::string dir = get_data_dir_windows();
    EXPECT_EQ(dir, c.expected);
    // The folder must be created, not only named.
    EXPECT_TRUE(fs::is_directory(fs::path(test::wide(dir)))) << dir;
  }
  fs::current_path(old_cwd);
}

TEST(WindowsFolders, AVariableWithAnUnpairedSurrogateCountsAsUnset) {
  TempDir tmp;
  const std::string roaming = tmp.path() + "\\roaming";
  ScopedEnv r("APPDATA", roaming.c_str());
  // The variable is first taken into a ScopedEnv, then given a lone high surrogate through the
  // wide call, which a UTF-8 string cannot hold.
  ScopedEnv l("LOCALAPPDATA", nullptr);
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"C:\\bad\xD800name");
  // The unreadable LOCALAPPDATA is passed over as if unset, and APPDATA decides.
  EXPECT_EQ(get_data_dir_windows(), roaming + "\\peloryx");
}

TEST(WindowsFolders, PicturesFolderUnderTheProfileElseTheWorkingFolder) {
  TempDir tmp;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(fs::path(tmp.wpath()));
  {
    ScopedEnv p("USERPROFILE", tmp.path().c_str());
    // With USERPROFILE set the folder is Pictures\Peloryx under it; without it, Peloryx in the
    // working folder; both are created.
    EXPECT_EQ(get_pictures_dir_windows(), tmp.path() + "\\Pictures\\Peloryx");
    EXPECT_TRUE(fs::is_directory(fs::path(tmp.wpath()) / L"Pictures" / L"Peloryx"));
  }
  {
    ScopedEnv p("USERPROFILE", nullptr);
    EXPECT_EQ(get_pictures_dir_windows(), ".\\Peloryx");
    EXPECT_TRUE(fs::is_directory(fs::path(tmp.wpath()) / L"Peloryx"));
  }
  fs::current_path(old_cwd);
}

TEST(WindowsPaths, VerbatimPrefixRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\?\\C:\\Users\\a\\f.txt", "C:\\Users\\a\\f.txt"},
      {"\\\\?\\d:\\x", "d:\\x"},
      {"\\\\?\\UNC\\server\\share\\f", "\\\\server\\share\\f"},
      {"\\\\?\\UNC\\", "\\\\"},
      {"\\\\?\\unc\\server\\share", "\\\\?\\unc\\server\\share"},
      {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x",
       "\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\x"},
      {"\\\\?\\C", "\\\\?\\C"},
      {"\\\\?\\1:\\x", "\\\\?\\1:\\x"},
      {"C:\\plain", "C:\\plain"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(in), out) << in;
}

TEST(WindowsPaths, CanonicalFilesAndFoldersComeWithoutThePrefix) {
  TempDir tmp;
  const fs::path dir = fs::path(tmp.wpath()) / L"Sub Folder";
  fs::create_directories(dir);
  std::ofstream(dir / L"n\u00e4me.txt") << "x";
  std::error_code ec;
  // A relative spelling with "." and ".." and odd case resolves to the file.
  const auto file =
      canonicalize_path(tmp.path() + "\\Sub Folder\\..\\SUB FOLDER\\.\\n\xC3\xA4me.txt", ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(file->substr(1, 2), ":\\") << *file;
  EXPECT_EQ(file->rfind("\\\\?\\", 0), std::string::npos);
  EXPECT_NE(file->find("Sub Folder\\n\xC3\xA4me.txt"), std::string::npos) << *file;

  const auto folder = canonicalize_path(tmp.path() + "\\Sub Folder", ec);
  ASSERT_TRUE(folder) << ec.message();
  // The file's answer is the folder's plus its name, so both carry the folder name's case as it is
  // on disk.
  EXPECT_EQ(*file, *folder + "\\n\xC3\xA4me.txt");
}

TEST(WindowsPaths, AnUnpairedSurrogateBecomesTheReplacementCharacter) {
  // Each unpaired surrogate becomes U+FFFD, EF BF BD in UTF-8, while a proper pair converts to one
  // four-byte character; the strict conversion gives nothing instead.
  EXPECT_EQ(to_utf8_lossy(L"a\xD800"
                          L"b\xDC00"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_EQ(to_utf8_lossy(L"\xD83C\xDFB5"), "\xF0\x9F\x8E\xB5");
  EXPECT_FALSE(to_utf8_strict(L"x\xDBFF"));
  // Wine's file systems refuse such names, so only the conversion that
  // canonicalize_path applies to the system's answer is checked.
}

TEST(WindowsPaths, AMissingPathAnswersTheSystemErrorAndCreatesNothing) {
  TempDir tmp;
  std::error_code ec;
  EXPECT_FALSE(canonicalize_path(tmp.path() + "\\missing.txt", ec));
  // The system's own code: file not found for a missing file in an existing folder, path not found
  // when the folders are missing.
  EXPECT_EQ(ec.value(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(canonicalize_path(tmp.path() + "\\no\\such\\dir", ec));
  EXPECT_EQ(ec.value(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(fs::exists(fs::path(tmp.wpath()) / L"missing.txt"));
  EXPECT_FALSE(fs::exists(fs::path(tmp.wpath()) / L"no"));
}

}  // namespace
}  // namespace peloryx::windows
