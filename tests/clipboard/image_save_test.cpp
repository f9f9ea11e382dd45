/*
 * Tests saving clipboard image bytes into the pictures folder. It covers how the type is detected
 * from leading bytes, how the name prefix is cleaned, and which inputs are refused before anything
 * is written. It also covers how saved files are named, sized and protected, and how they are
 * recorded as shelf items. refusal turns a thrown CommandError into its message so tests compare
 * the exact text, and returns "(saved)" when nothing is thrown. Each save adds a row to
 * shelf_items, which the tests count.
 */
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

using namespace std::string_literals;

#include "clipboard/image_save.hpp"
#include "core/errors.hpp"
#include "fixture.hpp"

namespace peloryx::clipboard::test {
namespace {

namespace fs = std::filesystem;

// The full eight-byte signature; seven of its bytes are not enough to be recognised.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

class ImageSaveTest : public StoreTest {
 protected:
  std::string pictures() const { return home() + "/Pictures/Peloryx"; }
  std::string refusal(std::string_view bytes, std::optional<std::string> name = std::nullopt) {
    try {
      save_image_to_pictures(db(), bytes, name);
      return "(saved)";
    } catch (const CommandError& e) {
      return e.what();
    }
  }
};

TEST_F(ImageSaveTest, RecognisesTypesBySignatureOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::string> extension;
  };
  // Only leading bytes decide: WEBP needs RIFF, any four bytes, then WEBP within the first 12; GIF
  // needs 87a or 89a after GIF.
  const std::vector<Case> cases = {
      {kPng, "png"},
      {kPng.substr(0, 7), std::nullopt},
      {"\xFF\xD8\xFF", "jpg"},
      {"RIFF\0\0\0\0WEBP"s, "webp"},
      {"RIFF\0\0\0\0WEB"s, std::nullopt},  // shorter than 12 bytes
      {"RIFF\0\0\0\0AVI "s, std::nullopt},
      {"GIF87a", "gif"},
      {"GIF89a...", "gif"},
      {"GIF88a", std::nullopt},
      {"BM", "bmp"},
      {"B", std::nullopt},
      {"\x89", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_image_extension(c.bytes), c.extension) << c.bytes;
}

TEST_F(ImageSaveTest, CleansNamePrefixes) {
  EXPECT_EQ(image_name_prefix(std::nullopt), "screenshot");
  // Spaces, dots and punctuation are dropped, while letters, digits, hyphens and underscores are
  // kept; if nothing is left, screenshot is used.
  EXPECT_EQ(image_name_prefix(" Foto liburan.jpeg "), "Fotoliburanjpeg");
  // Slashes and dots are dropped with the rest, leaving only etcpasswd.
  EXPECT_EQ(image_name_prefix("../../etc/passwd"), "etcpasswd");
  EXPECT_EQ(image_name_prefix(" .,;!? "), "screenshot");
  EXPECT_EQ(image_name_prefix("my-shot_2"), "my-shot_2");
  // Other scripts keep their letters, vowel signs and digits.
  EXPECT_EQ(image_name_prefix("Фото 写真 फोटो ٣"), "Фото写真फोटो٣");
}

TEST_F(ImageSaveTest, RefusesBadDataBeforeTouchingTheFolder) {
  EXPECT_EQ(refusal(""), "Data gambar kosong");
  // A valid signature padded to one byte over kMaxSavedImageBytes, so only the size check refuses
  // it.
  EXPECT_EQ(refusal(kPng + std::string(kMaxSavedImageBytes + 1 - kPng.size(), 'x')),
            "Ukuran gambar melebihi batas maksimal 25MB");
  EXPECT_EQ(refusal("\x42"), "Format berkas bukan gambar yang didukung (PNG, JPG, WEBP, GIF, BMP)");
  // None of the refusals created the folder or added a shelf row.
  EXPECT_FALSE(fs::exists(pictures()));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 0);
}

TEST_F(ImageSaveTest, SavesPrivateTimeStampedFilesOnTheShelf) {
  // Exactly at the limit is accepted.
  const std::string big = kPng + std::string(kMaxSavedImageBytes - kPng.size(), '\x01');
  const ShelfItem item = save_image_to_pictures(db(), big, "clip");
  // The name is the prefix, the date, the time and the milliseconds joined by underscores, then
  // the detected extension.
  EXPECT_TRUE(std::regex_match(item.display_name, std::regex(R"(clip_\d{8}_\d{6}_\d{3}\.png)")))
      << item.display_name;
  EXPECT_EQ(item.path, pictures() + "/" + item.display_name);
  EXPECT_EQ(item.kind, "ref");
  EXPECT_EQ(item.size, static_cast<int64_t>(kMaxSavedImageBytes));
  EXPECT_EQ(fs::file_size(item.path), kMaxSavedImageBytes);
  struct stat st {};
  ASSERT_EQ(::stat(item.path.c_str(), &st), 0);
  // Saved files are readable and writable by the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ShelfItem jpeg = save_image_to_pictures(db(), "\xFF\xD8\xFF\xE0 jpeg", "Foto liburan.jpeg");
  EXPECT_TRUE(
      std::regex_match(jpeg.display_name, std::regex(R"(Fotoliburanjpeg_\d{8}_\d{6}_\d{3}\.jpg)")));
  EXPECT_EQ(peloryx::testing::read_file(jpeg.path), "\xFF\xD8\xFF\xE0 jpeg");
  // Without a name, the prefix is screenshot.
  EXPECT_EQ(save_image_to_pictures(db(), "BM", std::nullopt).display_name.substr(0, 11),
            "screenshot_");
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 3);
}

TEST_F(ImageSaveTest, SavesWithinOneMillisecondGetCounters) {
  // Saves in a tight loop share stamps; every one must get its own file.
  std::set<std::string> names;
  std::map<std::string, int> per_stamp;
  for (int i = 0; i < 40; ++i) {
    const ShelfItem item = save_image_to_pictures(db(), "BM" + std::to_string(i), "dup");
    EXPECT_EQ(peloryx::testing::read_file(item.path), "BM" + std::to_string(i));
    names.insert(item.display_name);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(item.display_name, m,
                                 std::regex(R"((dup_\d{8}_\d{6}_\d{3})(_(\d+))?\.bmp)")));
    // The n-th save within one stamp carries "_n".
    const int seen = per_stamp[m[1]]++;
    EXPECT_EQ(m[3].matched ? std::stoi(m[3]) : 0, seen) << item.display_name;
  }
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 40);
}

}  // namespace
}  // namespace peloryx::clipboard::test
