/*
 * Checks two path helpers: turning file URIs into local paths, and placing the data, pictures,
 * clipboard-image and transfer folders from HOME and XDG_DATA_HOME. Each folder check runs inside
 * a TempHome, so the environment and the directories it touches belong to the test alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.hpp"
#include "support/temp_home.hpp"

namespace peloryx::core {
namespace {

// Each row pairs an input with the path it should give, or nullopt when it names no usable local
// file. EXPECT_EQ keeps going after a failure, so one bad row does not hide the others.
TEST(DecodeFileUri, Table) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"file:///home/ana/My%20Song.mp3", "/home/ana/My Song.mp3"},
      {"file://localhost/home/ana/a.png", "/home/ana/a.png"},
      {"FILE:///tmp/x", "/tmp/x"},
      {"file:///tmp/100%25.txt", "/tmp/100%.txt"},
      {"/tmp/100%.txt", "/tmp/100%.txt"},
      {"file:///tmp/a%2", "/tmp/a%2"},
      {"file:///tmp/a%zz", "/tmp/a%zz"},
      {"file:///tmp/a+b", "/tmp/a+b"},
      {"file:///tmp/%E2%82%AC.txt", "/tmp/\xE2\x82\xAC.txt"},
      {"file:///tmp/%FF.txt", "/tmp/\xEF\xBF\xBD.txt"},
      {"  file:///tmp/x.txt\r\n", "/tmp/x.txt"},
      {"\xC2\xA0"
       "file:///tmp/nbsp",
       "/tmp/nbsp"},
      // Not a local file: another host, no path at all.
      {"file://server/share/x.png", std::nullopt},
      {"file://localhost", std::nullopt},
      // Bytes that would cut or split a path.
      {"file:///tmp/a%00b", std::nullopt},
      {"file:///tmp/a%0Ab", std::nullopt},
      {"file:///tmp/a%0db", std::nullopt},
      // The drive-letter rule belongs to Windows only.
      {"file:///C:/Users/ana/x.png", "/C:/Users/ana/x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_file_uri(c.input), c.expected) << c.input;
}

TEST(Folders, DataFolderFollowsXdgRulesAndIsPrivate) {
  testing::TempHome home;
  const std::string expected = home.data_home() + "/peloryx";
  EXPECT_EQ(get_data_dir(), expected);
  ::chmod(expected.c_str(), 0755);
  EXPECT_EQ(get_clipboard_images_dir(), expected + "/clipboard_images");
  struct stat st {};
  ::stat(expected.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "restricted again by the next call";

  // Empty and relative XDG_DATA_HOME are ignored.
  for (const char* value : {"", "relative/dir"}) {
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::string(value));
    EXPECT_EQ(get_data_dir(), home.home() + "/.local/share/peloryx") << "'" << value << "'";
  }
  {
    // With neither XDG_DATA_HOME nor HOME set, both folders fall back to paths relative to the
    // working directory. The directory is therefore moved into the temporary root first and
    // restored afterwards.
    testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(home.root());
    EXPECT_EQ(get_data_dir(), "./.local/share/peloryx");
    EXPECT_EQ(get_pictures_dir(), "./Pictures/Peloryx");
    std::filesystem::current_path(cwd);
  }
  EXPECT_EQ(get_pictures_dir(), home.home() + "/Pictures/Peloryx");
  EXPECT_EQ(get_transfers_dir(), expected + "/transfers");
}

}  // namespace
}  // namespace peloryx::core
