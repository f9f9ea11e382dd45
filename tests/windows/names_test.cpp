// Upload and saved-image names against wine's own device-name rules: a
// cleaned name always creates a plain file, never opens a device.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "clipboard/image_save.hpp"
#include "core/schema.hpp"
#include "support/win_env.hpp"
#include "util/windows_names.hpp"

namespace peloryx {
namespace {

using windows::test::TempDir;

// Creates the name in `dir` and answers the kind of object it opened.
DWORD created_file_type(const TempDir& dir, const std::string& name) {
  // The file is opened with CREATE_ALWAYS, so a leftover file of the same name does not matter.
  const std::wstring path = dir.wpath() + L"\\" + windows::to_wide(name);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // A failed create answers FILE_TYPE_UNKNOWN, so it can never pass as a disk file.
  if (h == INVALID_HANDLE_VALUE) return FILE_TYPE_UNKNOWN;
  // GetFileType tells a file on disk apart from a character device such as NUL.
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type;
}

TEST(WindowsNames, ReservedCharactersAndDeviceNamesAreCleaned) {
  // Device names get a leading "_" in any case, with or without an extension and with a space
  // before the dot. This also covers CONOUT$ and COM followed by a superscript digit, but not
  // "console" or "COM10". Reserved and control characters become "_". Trailing dots and spaces are
  // stripped, and "nul..." becomes "nul", which is then prefixed.
  const std::pair<const char*, const char*> cases[] = {
      {"foto.jpg", "foto.jpg"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"Com1.tar.gz", "_Com1.tar.gz"},
      {"LPT9", "_LPT9"},
      {"aux .log", "_aux .log"},
      {"CONOUT$", "_CONOUT$"},
      {"COM\xC2\xB9.txt", "_COM\xC2\xB9.txt"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
      {"a<b>c:d\"e|f?g*h.png", "a_b_c_d_e_f_g_h.png"},
      {"tab\there\x01.txt", "tab_here_.txt"},
      {"laporan. . .", "laporan"},
      {"nul...", "_nul"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(util::windows_safe_file_name(in), out) << in;
}

TEST(WindowsNames, CleanedNamesCreatePlainFilesUnderTheRealCalls) {
  TempDir dir;
  // Wine knows the devices too: the raw name opens one.
  EXPECT_EQ(created_file_type(dir, "NUL.txt"), static_cast<DWORD>(FILE_TYPE_CHAR));
  for (const char* raw : {"NUL.txt", "con", "COM1.bin", "aux.tar.gz", "prn"}) {
    const std::string cleaned = util::windows_safe_file_name(raw);
    // Every cleaned name must open a disk file, not a device.
    EXPECT_EQ(created_file_type(dir, cleaned), static_cast<DWORD>(FILE_TYPE_DISK)) << cleaned;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.wpath() + L"\\" + windows::to_wide(cleaned)));
  }
}

TEST(WindowsNames, SavedImagesNamedAfterADeviceAreFilesInThePicturesFolder) {
  // USERPROFILE and LOCALAPPDATA both point at the temporary folder, so the Pictures folder and
  // the database land there.
  TempDir home;
  windows::test::ScopedEnv profile("USERPROFILE", home.path().c_str());
  windows::test::ScopedEnv local("LOCALAPPDATA", home.path().c_str());
  auto db =
      std::make_shared<core::SharedDatabase>(core::open_app_database(home.path() + "\\p.db").db);
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  // The names are a device name and one made of reserved characters.
  for (const char* name : {"CON", "a<b>:|c"}) {
    const auto item = clipboard::save_image_to_pictures(db, png, std::string(name));
    const std::filesystem::path saved(windows::to_wide(item.path));
    // Each image is saved under Pictures\Peloryx in the redirected profile.
    EXPECT_EQ(saved.parent_path(), std::filesystem::path(home.wpath()) / L"Pictures" / L"Peloryx");
    EXPECT_TRUE(std::filesystem::is_regular_file(saved)) << item.path;
    // The file holds exactly the 12 bytes given.
    EXPECT_EQ(std::filesystem::file_size(saved), png.size());
  }
}

}  // namespace
}  // namespace peloryx
