// The Windows clipboard against wine's real calls: another program puts
// text, files and images on the clipboard and this one reads them; this
// one copies and another program reads them back. Only the clipboard-open
// call is replaced, where wine cannot hold the clipboard for another
// program.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "clipboard/clipboard_library.hpp"
#include "clipboard/content_key.hpp"
#include "support/clipboard_peer.hpp"
#include "support/win_env.hpp"
#include "windows/clipboard_copy_windows.hpp"
#include "windows/clipboard_reader_windows.hpp"
#include "windows/clipboard_win32.hpp"
#include "windows/image_codec_windows.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using clipboard::ClipboardImage;
using test::ClipboardPeer;
using test::TempDir;

std::string hex_bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// 2×1, 16 bits a channel: (0x1234, 0xABCD, 0xFF00) and (0x0000, 0x8080, 0xFFFF).
const std::string k16BitPng = hex_bytes(
    "89504e470d0a1a0a0000000d49484452000000020000000110020000002bd0349e0000001549444154789c6310"
    "32597df63f03034343c3ffff001f7905bc27f8ed860000000049454e44ae426082");
// 2×1 with the palette (10, 20, 30), (200, 100, 50) and the indices 1, 0.
const std::string kPalettePng = hex_bytes(
    "89504e470d0a1a0a0000000d4948445200000002000000010803000000c3fc8fb800000006504c54450a141ec8"
    "643277a0b39c0000000b49444154789c636064000000050002d16633780000000049454e44ae426082");

// The peer's set-dib pattern as RGBA, rows top to bottom.
std::string peer_pattern(int width, int height) {
  std::string rgba;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgba += static_cast<char>(30 * x);
      rgba += static_cast<char>(40 * y);
      rgba += static_cast<char>(17 * (x + y));
      rgba += static_cast<char>(255);
    }
  }
  return rgba;
}

std::string image_key(const RgbaPixels& image) {
  return clipboard::hash_clipboard_content("img", image.width, image.height, image.bytes);
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class WindowsClipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clipboard_open_call({});
    {
      std::lock_guard lock(clipboard::shared_clipboard().mutex);
      clipboard::shared_clipboard().handle.reset();
    }
    *clipboard::lock_own_write_key() = {};
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
  }
  void TearDown() override { set_clipboard_open_call({}); }

  TempDir tmp;
};

TEST_F(WindowsClipboard, TextFromAnotherProgramIsReadWholeUnlessBlank) {
  {
    ClipboardPeer peer(L"set-text", {L"  halo dunia \u00e9\u4e16  "});
    const auto snapshot = read_clipboard_windows(std::nullopt);
    EXPECT_EQ(snapshot.text, "  halo dunia \xc3\xa9\xe4\xb8\x96  ");
    EXPECT_TRUE(snapshot.files.empty());
    EXPECT_FALSE(snapshot.image);
  }
  {
    ClipboardPeer peer(L"set-text", {L" \t\u3000 "});
    EXPECT_FALSE(read_clipboard_windows(std::nullopt).text);
  }
}

TEST_F(WindowsClipboard, TextLongerThanTheHistoryKeepsIsNotTaken) {
  // Longer than a command line may be: the peer reads it from a file.
  const fs::path kept = fs::path(tmp.wpath()) / L"kept.txt";
  const fs::path too_long = fs::path(tmp.wpath()) / L"too-long.txt";
  write_file(kept, "  " + std::string(50'000, 'a') + "  ");
  write_file(too_long, std::string(50'001, 'b'));
  {
    ClipboardPeer peer(L"set-text-file", {kept.wstring()});
    const auto text = read_clipboard_windows(std::nullopt).text;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 50'004u);
  }
  {
    ClipboardPeer peer(L"set-text-file", {too_long.wstring()});
    EXPECT_FALSE(read_clipboard_windows(std::nullopt).text);
  }
}

TEST_F(WindowsClipboard, FileListKeepsExistingCanonicalPathsOnceAndSkipsText) {
  const fs::path file = fs::path(tmp.wpath()) / L"catatan \u00e9.txt";
  const fs::path folder = fs::path(tmp.wpath()) / L"folder";
  write_file(file, "x");
  fs::create_directory(folder);
  const std::wstring missing = (fs::path(tmp.wpath()) / L"hilang.txt").wstring();
  // The same file again, spelled with a lower-case drive and a detour.
  std::wstring detour = (folder / L".." / file.filename()).wstring();
  detour[0] = static_cast<wchar_t>(towlower(detour[0]));
  ClipboardPeer peer(L"set-files", {file.wstring(), missing, detour, folder.wstring()});
  const auto snapshot = read_clipboard_windows(std::nullopt);
  EXPECT_EQ(snapshot.files, (std::vector<std::string>{tmp.path() + "\\catatan \xc3\xa9.txt",
                                                      tmp.path() + "\\folder"}));
  EXPECT_FALSE(snapshot.text);
  for (const auto& path : snapshot.files) EXPECT_NE(path.rfind("\\\\?\\", 0), 0u) << path;
}

TEST_F(WindowsClipboard, BitmapFromAnotherProgramReadsAsItsPixels) {
  ClipboardPeer peer(L"set-dib", {L"3", L"2"});
  const RgbaPixels expected{3, 2, peer_pattern(3, 2)};
  const auto snapshot = read_clipboard_windows(std::nullopt);
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Rgba);
  EXPECT_EQ(snapshot.image->width, 3u);
  EXPECT_EQ(snapshot.image->height, 2u);
  EXPECT_EQ(snapshot.image->bytes, expected.bytes);
  EXPECT_EQ(snapshot.image->key, image_key(expected));
  // The direct route, through CF_BITMAP, gives the same picture and key.
  const auto direct = read_image_directly(std::nullopt);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->key, image_key(expected));
  // A key the program already holds makes it Unchanged, without pixels.
  const auto own = read_clipboard_windows(image_key(expected));
  ASSERT_TRUE(own.image);
  EXPECT_EQ(own.image->kind, ClipboardImage::Kind::Unchanged);
  EXPECT_TRUE(own.image->bytes.empty());
}

TEST_F(WindowsClipboard, RegisteredPngIsDecodedByTheLibraryAndPassedOnAsItIsDirectly) {
  const RgbaPixels picture{2, 1, std::string("\x01\x02\x03\xff\x10\x20\x30\x80", 8)};
  const std::string png = encode_png_rgba(picture);
  const fs::path file = fs::path(tmp.wpath()) / L"gambar.png";
  write_file(file, png);
  ClipboardPeer peer(L"set-png", {file.wstring()});
  const auto snapshot = read_clipboard_windows(std::nullopt);
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Rgba);
  EXPECT_EQ(snapshot.image->bytes, picture.bytes);
  EXPECT_EQ(snapshot.image->key, image_key(picture));
  const auto direct = read_image_directly(std::nullopt);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->kind, ClipboardImage::Kind::Png);
  EXPECT_EQ(direct->bytes, png);
  EXPECT_EQ(direct->key, clipboard::hash_clipboard_content("img", 0, 0, png));
}

TEST_F(WindowsClipboard, CopiedFilesAndTextReachAnotherProgram) {
  const fs::path folder = fs::path(tmp.wpath()) / L"rak \u00e9";
  fs::create_directory(folder);
  const std::wstring report = (fs::path(tmp.wpath()) / L"report.txt").wstring();

  // A lower-case drive letter canonicalises to the recorded form.
  std::wstring spelled = folder.wstring();
  spelled[0] = static_cast<wchar_t>(towlower(spelled[0]));
  EXPECT_EQ(copy_checked_file_to_clipboard_windows(to_utf8_lossy(spelled)), std::nullopt);
  EXPECT_EQ(clipboard::lock_own_write_key()->last_files,
            std::vector<std::string>{tmp.path() + "\\rak \xc3\xa9"});
  EXPECT_EQ(test::describe_clipboard(report), "file " + to_utf8_lossy(spelled) + "\n");
  // The program's own list reads back as the same list it recorded.
  EXPECT_EQ(read_clipboard_windows(std::nullopt).files,
            clipboard::lock_own_write_key()->last_files);

  EXPECT_EQ(set_clipboard_files_windows(tmp.path() + "\\tidak-ada"), "File does not exist");

  EXPECT_EQ(write_text_to_clipboard_windows("  salin \xe2\x9c\x93 "), std::nullopt);
  EXPECT_EQ(test::describe_clipboard(report), "text   salin \xe2\x9c\x93 \n");
  EXPECT_EQ(clipboard::lock_own_write_key()->own_text_key,
            clipboard::hash_clipboard_content("txt", 0, 0, "salin \xe2\x9c\x93"));
}

TEST_F(WindowsClipboard, CopiedImageReachesAnotherProgramAndReadsBackUnchanged) {
  const RgbaPixels picture{3, 2, peer_pattern(3, 2)};
  // PNG data under a ".jpg" name: the data decides the format.
  const fs::path file = fs::path(tmp.wpath()) / L"foto.jpg";
  write_file(file, encode_png_rgba(picture));
  EXPECT_EQ(copy_checked_image_to_clipboard_windows(to_utf8_lossy(file.wstring())), std::nullopt);
  const auto own_key = clipboard::lock_own_write_key()->last_image_key;
  EXPECT_EQ(own_key, image_key(picture));

  const std::string report =
      test::describe_clipboard((fs::path(tmp.wpath()) / L"report.txt").wstring());
  EXPECT_NE(report.find("dibv5 3 2 32\n"), std::string::npos) << report;
  EXPECT_NE(report.find("png "), std::string::npos) << report;

  const auto snapshot = read_clipboard_windows(own_key);
  ASSERT_TRUE(snapshot.image);
  EXPECT_EQ(snapshot.image->kind, ClipboardImage::Kind::Unchanged);
  EXPECT_EQ(snapshot.image->key, image_key(picture));
}

TEST_F(WindowsClipboard, ImageCopyConvertsToEightBitRgbaAndRefusesOtherFormats) {
  struct Case {
    std::string bytes;
    std::string rgba;
  };
  const Case converted[] = {
      {k16BitPng, std::string("\x12\xab\xff\xff\x00\x80\xff\xff", 8)},
      {kPalettePng, std::string("\xc8\x64\x32\xff\x0a\x14\x1e\xff", 8)},
  };
  for (const auto& c : converted) {
    EXPECT_EQ(set_clipboard_image_windows(c.bytes), std::nullopt);
    EXPECT_EQ(clipboard::lock_own_write_key()->last_image_key, image_key(RgbaPixels{2, 1, c.rgba}));
  }
  const std::string refused[] = {
      std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11),
      "GIF89a\x01\x00\x01\x00\x00\x00\x00;",
      "RIFF\x10\x00\x00\x00WEBPVP8 ",
      std::string("\x89PNG\r\n\x1a\n\x00\x00", 10),
  };
  const fs::path file = fs::path(tmp.wpath()) / L"gambar.gif";
  for (const auto& bytes : refused) {
    write_file(file, bytes);
    const auto answer = copy_checked_image_to_clipboard_windows(to_utf8_lossy(file.wstring()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("Gagal mendekode berkas gambar: ", 0), 0u) << *answer;
    // The key over the file's bytes stays recorded.
    EXPECT_EQ(clipboard::lock_own_write_key()->last_image_key,
              clipboard::hash_clipboard_content("img", 0, 0, bytes));
  }
  const auto missing = copy_checked_image_to_clipboard_windows(tmp.path() + "\\hilang.png");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rfind("Gagal membaca gambar: ", 0), 0u) << *missing;
}

TEST_F(WindowsClipboard, FileListsAndPicturesAreCapped) {
  // Listed paths are cut to the cap (existence is checked later, by the
  // reader).
  std::vector<std::string> many;
  for (size_t i = 0; i <= kMaxClipboardFiles; ++i) many.push_back("C:\\x\\" + std::to_string(i));
  Win32Clipboard library;
  ASSERT_EQ(library.set_files(many), std::nullopt);
  auto listed = library.get_files();
  ASSERT_EQ(listed.index(), 0u);
  EXPECT_EQ(std::get<0>(listed).size(), kMaxClipboardFiles);
  EXPECT_EQ(std::get<0>(listed).back(), many[kMaxClipboardFiles - 1]);

  // Headers that claim more pixels than the cap are refused before any
  // pixel memory is taken: 8193 × 8193 and 8192 × 8192 + 1 row.
  std::string png(k16BitPng.substr(0, 33));
  png[16] = 0, png[17] = 0, png[18] = '\x20', png[19] = '\x01';
  png[20] = 0, png[21] = 0, png[22] = '\x20', png[23] = '\x01';
  std::string bmp = std::string("BM", 2) + std::string(12, '\0');
  std::string info(40, '\0');
  info[0] = 40;
  info[4] = 0, info[5] = '\x20';  // width 8192
  info[8] = 1, info[9] = '\x20';  // height 8193
  info[12] = 1, info[14] = 32;
  bmp += info;
  for (const auto& bytes : {png, bmp}) {
    auto decoded = decode_image_rgba(bytes);
    ASSERT_EQ(decoded.index(), 1u);
    EXPECT_EQ(std::get<1>(decoded), "gambar melebihi batas ukuran");
  }
}

// A packed DIB, bottom-up: `table` colour-table entries of four bytes each,
// then the rows as given.
std::string packed_dib(int width, int height, int bits, uint32_t table_entries,
                       std::string_view table, std::string_view rows) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bits);
  header.biCompression = BI_RGB;
  header.biClrUsed = table_entries;
  return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(table) +
         std::string(rows);
}

// The pixels are found after whatever colour table the header declares, at
// every depth.
TEST(WindowsBitmaps, PixelsFollowTheDeclaredColourTableAtEveryDepth) {
  const std::string red_blue_rgba("\xff\x00\x00\xff\x00\x00\xff\xff", 8);
  // One row of red then blue: 5-5-5 words, or B G R bytes padded to 4.
  const std::string row16("\x00\x7c\x1f\x00", 4);
  const std::string row24("\x00\x00\xff\xff\x00\x00\x00\x00", 8);
  const std::string junk(4 * 3, '\xee');
  struct Case {
    const char* name;
    std::string dib;
  };
  const Case cases[] = {
      {"16 bits, no table", packed_dib(2, 1, 16, 0, "", row16)},
      {"16 bits, three entries", packed_dib(2, 1, 16, 3, junk, row16)},
      {"16 bits, the table the bitmap reader declares",
       packed_dib(2, 1, 16, 65536, std::string(65536 * 4, '\0'), row16)},
      {"24 bits, three entries", packed_dib(2, 1, 24, 3, junk, row24)},
      {"8 bits, its palette",
       packed_dib(2, 1, 8, 2, std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8),
                  std::string("\x00\x01\x00\x00", 4))},
  };
  for (const Case& c : cases) {
    const auto bmp = bmp_file_from_dib(c.dib);
    ASSERT_TRUE(bmp) << c.name;
    auto decoded = decode_image_rgba(*bmp);
    ASSERT_EQ(decoded.index(), 0u) << c.name << ": " << std::get<1>(decoded);
    EXPECT_EQ(std::get<0>(decoded).bytes, red_blue_rgba) << c.name;
  }
}

// Wine lets every program open the clipboard at once, so a clipboard held
// by another program is played by the open call failing.
TEST_F(WindowsClipboard, HeldClipboardIsRetriedSixTimesThenLeftEmpty) {
  ClipboardPeer peer(L"set-text", {L"dipegang"});
  std::atomic<int> calls{0};
  std::atomic<int> refusals{0};
  set_clipboard_open_call([&] {
    ++calls;
    if (refusals > 0) {
      --refusals;
      return false;
    }
    return OpenClipboard(nullptr) != FALSE;
  });

  // Released on the sixth try: the read is whole.
  refusals = 5;
  EXPECT_EQ(read_clipboard_windows(std::nullopt).text, "dipegang");
  // files, image, direct image, text
  EXPECT_EQ(calls, 6 + 1 + 1 + 1);

  // Held for all six: every part is empty, after six tries each.
  calls = 0;
  refusals = 1000;
  const auto snapshot = read_clipboard_windows(std::nullopt);
  EXPECT_FALSE(snapshot.text);
  EXPECT_FALSE(snapshot.image);
  EXPECT_TRUE(snapshot.files.empty());
  EXPECT_EQ(calls, 4 * kClipboardOpenAttempts);

  EXPECT_EQ(write_text_to_clipboard_windows("baru"),
            "The native clipboard is not accessible due to being held by another party.");
  EXPECT_EQ(clipboard::shared_clipboard().handle, nullptr);
  refusals = 0;
  EXPECT_EQ(read_clipboard_windows(std::nullopt).text, "dipegang");
}

}  // namespace
}  // namespace peloryx::windows
