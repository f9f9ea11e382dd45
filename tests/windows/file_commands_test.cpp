// The shelf file commands on Windows through the command table, on a real
// database file and wine's file system: the opener is replaced so that what
// would reach Explorer and the default application can be read back.
#include <gtest/gtest.h>

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>
// clang-format on

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <variant>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/base64.hpp"
#include "clipboard/commands.hpp"
#include "clipboard/file_commands.hpp"
#include "core/schema.hpp"
#include "support/build_paths.hpp"
#include "support/helper_path.hpp"
#include "support/win_env.hpp"
#include "windows/drag_windows.hpp"
#include "windows/file_commands_windows.hpp"
#include "windows/image_codec_windows.hpp"
#include "windows/opener_windows.hpp"
#include "windows/wide_text.hpp"

namespace peloryx::windows {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// The exact refusal text for a path that is not on the shelf.
constexpr const char* kDenied = "Akses ditolak: path berada di luar cakupan Shelf Peloryx";

// Records every path and program a command hands to the opener and answers each call with error;
// left empty the call succeeds, set it makes the command fail.
class RecordingOpener final : public Opener {
 public:
  std::string open(const std::wstring& path) override {
    opened.push_back(path);
    return error;
  }
  std::string start(const std::wstring& program, const std::wstring& command_line) override {
    started.emplace_back(program, command_line);
    return error;
  }
  std::vector<std::wstring> opened;
  std::vector<std::pair<std::wstring, std::wstring>> started;
  std::string error;
};

// A real PNG of the given size with every byte 0x7f; width is widened to size_t before
// multiplying, so width * height * 4 is computed in size_t.
std::string png(uint32_t width, uint32_t height) {
  return encode_png_rgba(width, height, std::string(size_t{width} * height * 4, '\x7f'));
}

class WindowsFileCommands : public ::testing::Test {
 protected:
  // Opens the database file in the temporary directory, binds the shelf commands and then the
  // Windows file commands on the same table, handing them opener_ so nothing reaches Explorer or
  // another program.
  void SetUp() override {
    auto state = std::make_shared<core::AppState>();
    state->db = std::make_shared<core::SharedDatabase>(
        core::open_app_database(dir_.path() + "\\peloryx.db").db);
    table_ = std::make_unique<core::CommandTable>(state);
    clipboard::bind_shelf_commands(*table_);
    bind_file_commands_windows(*table_, {}, opener_);
  }
  void TearDown() override { table_->shutdown(); }

  core::CommandResult call(const std::string& name, const std::string& path) {
    return table_->invoke_sync(name, {{"path", path}});
  }
  // A file outside the program's folders, reachable only as a shelf entry.
  std::string file(const std::wstring& relative, const std::string& bytes) {
    // Every file lies under a folder whose name has a space, away from the data and profile
    // folders set below.
    const fs::path path = fs::path(dir_.wpath()) / L"Musik baru" / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return to_utf8_lossy(path.wstring());
  }

  TempDir dir_;
  // dir_ is declared above these, so its path exists when they are initialized; members start in
  // declaration order.
  ScopedEnv local_{"LOCALAPPDATA", (dir_.path() + "\\Local").c_str()};
  ScopedEnv profile_{"USERPROFILE", (dir_.path() + "\\Profile").c_str()};
  RecordingOpener opener_;
  // Declared last, so it is destroyed before opener_ and the temporary directory.
  std::unique_ptr<core::CommandTable> table_;
};

TEST_F(WindowsFileCommands, AShelfEntryWithANonAsciiNameIsOpenedRevealedAndPreviewed) {
  const std::string bytes = png(3, 2);
  // The name mixes accented Latin letters, a dash and CJK characters, so the path must survive
  // both the UTF-8 and the UTF-16 form.
  const std::string path = file(L"Lagu \u00f1and\u00fa \u2013 \u65e5\u672c.png", bytes);
  ASSERT_TRUE(call("add_shelf_item", path).ok);

  auto r = call("open_file_or_dir", path);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, nullptr);
  // The opener receives the UTF-16 form of exactly the UTF-8 path passed in.
  ASSERT_EQ(opener_.opened, std::vector<std::wstring>{to_wide(path)});

  r = call("show_in_folder", path);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(opener_.started.size(), 1u);
  const auto& [program, line] = opener_.started[0];
  // explorer.exe is started by an absolute path, and its command line names the file after
  // /select, in quotes.
  EXPECT_EQ(fs::path(program).filename(), L"explorer.exe");
  EXPECT_TRUE(fs::path(program).is_absolute()) << to_utf8_lossy(program);
  EXPECT_EQ(line, L"explorer.exe /select,\"" + to_wide(path) + L"\"");

  r = call("get_file_thumbnail", path);
  ASSERT_TRUE(r.ok) << r.error;
  // The thumbnail of a PNG is the file's own bytes as a base64 data URL, not a re-encoded picture.
  EXPECT_EQ(r.value, "data:image/png;base64," + clipboard::base64_encode(bytes));

  // The opener's failure is the command's, behind its own words.
  opener_.error = "Akses ditolak oleh sistem.";
  EXPECT_EQ(call("open_file_or_dir", path).error,
            "Gagal membuka berkas: Akses ditolak oleh sistem.");
  EXPECT_EQ(call("show_in_folder", path).error,
            "Gagal menampilkan berkas di folder: Akses ditolak oleh sistem.");
}

TEST_F(WindowsFileCommands, APathOffTheShelfIsRefusedAndStartsNothing) {
  const std::string on_shelf = file(L"di rak.png", png(1, 1));
  const std::string off_shelf = file(L"bukan di rak.png", png(1, 1));
  ASSERT_TRUE(call("add_shelf_item", on_shelf).ok);
  // All four commands, the drag included, refuse a file that exists but was never added, and none
  // of them reaches the opener.
  for (const char* command :
       {"open_file_or_dir", "show_in_folder", "get_file_thumbnail", "start_drag_file"}) {
    const auto r = call(command, off_shelf);
    EXPECT_FALSE(r.ok) << command;
    EXPECT_EQ(r.error, kDenied) << command;
  }
  EXPECT_TRUE(opener_.opened.empty());
  EXPECT_TRUE(opener_.started.empty());
}

TEST_F(WindowsFileCommands, WithoutTheWindowTheDragFailsAndTheRestWorks) {
  const std::string path = file(L"foto.png", png(1, 1));
  ASSERT_TRUE(call("add_shelf_item", path).ok);
  // With this table the drag has no main window and fails with its own message, while opening the
  // same shelf entry still succeeds.
  const auto r = call("start_drag_file", path);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Jendela utama tidak tersedia");
  EXPECT_TRUE(call("open_file_or_dir", path).ok);
}

TEST_F(WindowsFileCommands, TheDragPreviewIsTheFileOnlyForSmallImagesTheSystemShows) {
  const std::string small = png(2, 2);
  const std::string big(5'000'000, 'x');
  // Only the small PNG and the icon give a preview: WebP, a large file, a folder with a .png name
  // and a text file do not, and the upper-case .ICO shows the extension is compared without case.
  struct Case {
    std::wstring name;
    const std::string* bytes;  // null: a folder
    bool file_is_preview;
  } cases[] = {
      {L"kecil.png", &small, true}, {L"gambar.webp", &small, false},
      {L"besar.png", &big, false},  {L"folder.png", nullptr, false},
      {L"IKON.ICO", &small, true},  {L"catatan.txt", &small, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8_lossy(c.name));
    std::string path;
    if (c.bytes) {
      path = file(c.name, *c.bytes);
    } else {
      const fs::path folder = fs::path(dir_.wpath()) / c.name;
      fs::create_directories(folder);
      path = to_utf8_lossy(folder.wstring());
    }
    ASSERT_TRUE(call("add_shelf_item", path).ok);
    // The path goes through the same shelf check the commands use, and the preview works on its
    // result.
    const auto checked = clipboard::check_shelf_access(table_->state()->db, path, false);
    const auto preview = drag_preview_windows(checked);
    EXPECT_EQ(preview.has_value(), c.file_is_preview);
    if (preview && c.bytes) {
      // A preview, when there is one, is the file's bytes unchanged.
      EXPECT_EQ(*preview, *c.bytes);
    }
  }
}

// Each picture the drag preview takes, as a 3 x 2 file of its format.
const std::string kJpeg(
    "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01"
    "\x00\x00\xff\xdb\x00\x43\x00\x03\x02\x02\x03\x02\x02\x03\x03\x03\x03\x04"
    "\x03\x03\x04\x05\x08\x05\x05\x04\x04\x05\x0a\x07\x07\x06\x08\x0c\x0a\x0c"
    "\x0c\x0b\x0a\x0b\x0b\x0d\x0e\x12\x10\x0d\x0e\x11\x0e\x0b\x0b\x10\x16\x10"
    "\x11\x13\x14\x15\x15\x15\x0c\x0f\x17\x18\x16\x14\x18\x12\x14\x15\x14\xff"
    "\xdb\x00\x43\x01\x03\x04\x04\x05\x04\x05\x09\x05\x05\x09\x14\x0d\x0b\x0d"
    "\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14"
    "\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14"
    "\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\x14\xff\xc0\x00\x11"
    "\x08\x00\x02\x00\x03\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00"
    "\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x06\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\xff\xc4\x00\x14\x01\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x08\xff\xc4\x00\x14\x11\x01\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x0c\x03"
    "\x01\x00\x02\x11\x03\x11\x00\x3f\x00\x0e\x40\x0e\x4f\xff\xd9",
    285);
const std::string kGif(
    "\x47\x49\x46\x38\x39\x61\x03\x00\x02\x00\xf0\x00\x00\x20\x80\xc0\x00\x00"
    "\x00\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x03\x00\x02\x00"
    "\x00\x02\x02\x84\x5f\x00\x3b",
    43);

// Appends the lowest `bytes` bytes of value, least significant first: put_le(s, 54, 4) appends
// 0x36, 0, 0, 0.
void put_le(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An icon file with a 1 x 1 picture and the 3 x 2 one (a PNG, or a 32-bit
// bitmap with its mask as icons keep it).
std::string icon_file(bool png_inside) {
  std::string large;
  if (png_inside) {
    large = png(3, 2);
  } else {
    // A 40-byte BITMAPINFOHEADER with width 3 and height 4, twice the picture's 2 rows because an
    // icon bitmap stacks picture and mask, then 1 plane and 32 bits per pixel.
    put_le(large, 40, 4);
    put_le(large, 3, 4);
    put_le(large, 4, 4);  // the picture and its mask
    put_le(large, 1, 2);
    put_le(large, 32, 2);
    // Compression, image size, the two resolutions and the two color counts: six 4-byte fields,
    // all zero.
    large += std::string(24, '\0');
    // Six pixels of 4 bytes, 3 * 2 * 4 = 24; a 32-bit row is 12 bytes and needs no padding.
    for (int i = 0; i < 6; ++i) large += std::string("\xc0\x80\x20\xff", 4);
    // One bit per pixel makes 3 bits a row, rounded up to a 4-byte row.
    large += std::string(8, '\0');  // the mask: two rows of 4 bytes
  }
  const std::string small = png(1, 1);
  const std::string& picture = large;
  std::string out;
  // The icon header: reserved 0, type 1 for an icon, and 2 images.
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, 2, 2);
  // Image data starts after the 6-byte header and two 16-byte directory entries, 6 + 2 * 16 = 38;
  // the second image follows at 38 plus the small PNG's size.
  const uint32_t first = 6 + 2 * 16;
  for (const auto& [side_x, side_y, image, offset] :
       {std::tuple{1, 1, &small, first},
        std::tuple{3, 2, &picture, first + static_cast<uint32_t>(small.size())}}) {
    // Each 16-byte entry: width, height, a zero color count and reserved byte, 1 plane, 32 bits
    // per pixel, then the image's size and offset.
    out += static_cast<char>(side_x);
    out += static_cast<char>(side_y);
    put_le(out, 0, 2);
    put_le(out, 1, 2);
    put_le(out, 32, 2);
    put_le(out, static_cast<uint32_t>(image->size()), 4);
    put_le(out, offset, 4);
  }
  // The images follow in the same order as the entries, small first, so the offsets above match.
  return out + small + large;
}

TEST(WindowsDragPreview, EveryPictureFormatOfThePreviewBecomesTheDragImage) {
  const std::string png_file = png(3, 2);
  std::string bmp;
  {
    std::string dib;
    put_le(dib, 40, 4);
    put_le(dib, 3, 4);
    put_le(dib, 2, 4);
    put_le(dib, 1, 2);
    put_le(dib, 24, 2);
    dib += std::string(24, '\0');
    // A 24-bit row of 3 pixels takes 9 bytes and is padded to 12, the next multiple of 4.
    for (int row = 0; row < 2; ++row)
      dib += std::string("\x20\x80\xc0\x20\x80\xc0\x20\x80\xc0\0\0\0", 12);
    // The 14-byte file header: "BM", the total size, 4 reserved bytes and the pixel offset 54 = 14
    // + 40.
    bmp = "BM";
    put_le(bmp, static_cast<uint32_t>(14 + dib.size()), 4);
    put_le(bmp, 0, 4);
    put_le(bmp, 54, 4);
    bmp += dib;
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"png", png_file},
      {"bmp", bmp},
      {"jpg", kJpeg},
      {"gif", kGif},
      {"ico (PNG)", icon_file(true)},
      {"ico (bitmap)", icon_file(false)},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image_rgba(c.bytes);
    // On failure the variant holds the decoder's message, printed with the format's name.
    ASSERT_TRUE(std::holds_alternative<RgbaPixels>(decoded))
        << c.name << ": " << std::get<std::string>(decoded);
    const auto& image = std::get<RgbaPixels>(decoded);
    EXPECT_EQ(image.width, 3u) << c.name;
    EXPECT_EQ(image.height, 2u) << c.name;
    EXPECT_EQ(image.bytes.size(), 24u) << c.name;
  }
}

TEST(WindowsDragData, TheDataObjectHoldsExactlyTheOneFile) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  const std::wstring path = L"C:\\Musik baru\\Lagu \u00f1and\u00fa \u2013 \u65e5\u672c.png";
  // The name read back through DragQueryFileW must equal this path with its spaces and non-ASCII
  // characters exactly.
  IDataObject* data = make_file_data_object(path);

  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  ASSERT_EQ(data->GetData(&format, &medium), S_OK);
  auto* drop = static_cast<HDROP>(GlobalLock(medium.hGlobal));
  ASSERT_NE(drop, nullptr);
  // An index of 0xFFFFFFFF makes DragQueryFileW return the number of files instead, which must be
  // 1.
  ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
  wchar_t name[MAX_PATH];
  const UINT n = DragQueryFileW(drop, 0, name, MAX_PATH);
  EXPECT_EQ(std::wstring(name, n), path);
  GlobalUnlock(medium.hGlobal);
  // ReleaseStgMedium frees the memory the data object handed out for this GetData call.
  ReleaseStgMedium(&medium);

  // Nothing else is offered: no text, no other file format.
  FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
  IEnumFORMATETC* formats = nullptr;
  ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, &formats), S_OK);
  // Room for four entries, so any second offered format would raise count above 1.
  FORMATETC listed[4];
  ULONG count = 0;
  formats->Next(4, listed, &count);
  formats->Release();
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(listed[0].cfFormat, CF_HDROP);

  // What the drag-image helper stores comes back unchanged.
  const UINT image_format = RegisterClipboardFormatW(L"DragImageBits");
  HGLOBAL bits = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(bits), "abc", 3);
  GlobalUnlock(bits);
  FORMATETC image{static_cast<CLIPFORMAT>(image_format), nullptr, DVASPECT_CONTENT, -1,
                  TYMED_HGLOBAL};
  STGMEDIUM stored{};
  stored.tymed = TYMED_HGLOBAL;
  stored.hGlobal = bits;
  // With fRelease TRUE the data object takes ownership of bits, so the test does not free it
  // itself.
  ASSERT_EQ(data->SetData(&image, &stored, TRUE), S_OK);
  ASSERT_EQ(data->GetData(&image, &medium), S_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(medium.hGlobal)), 3), "abc");
  GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  // Release answering 0 means this was the last reference, so the object came back holding exactly
  // one.
  EXPECT_EQ(data->Release(), 0u);

  IDropSource* source = make_file_drop_source();
  // Continue while the button is held, cancel when Escape is pressed, drop once the button is up.
  EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(TRUE, MK_LBUTTON), DRAGDROP_S_CANCEL);
  EXPECT_EQ(source->QueryContinueDrag(FALSE, 0), DRAGDROP_S_DROP);
  source->Release();
  OleUninitialize();
}

TEST(WindowsReveal, ThePathIsQuotedAsTheCommandLineReadsItBack) {
  for (const std::wstring path :
       {L"C:\\Musik baru\\Lagu \u00f1and\u00fa.png", L"C:\\", L"\\\\server\\share\\a b"}) {
    const std::wstring line = reveal_command_line(path);
    EXPECT_EQ(line.rfind(L"explorer.exe /select,\"", 0), 0u) << to_utf8_lossy(line);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_EQ(argc, 2) << to_utf8_lossy(line);
    // Parsing removes the quotes and leaves /select, followed by the path unchanged.
    EXPECT_EQ(std::wstring(argv[1]), L"/select," + path) << to_utf8_lossy(line);
    // The array from CommandLineToArgvW is freed with LocalFree.
    LocalFree(argv);
  }
}

TEST(WindowsReveal, TheSystemOpenerStartsProgramsAndReportsTheSystemsText) {
  Opener& opener = system_opener();
  // Success is the empty string; the helper is started through its Z: drive path with the command
  // line "helper sleep 0".
  EXPECT_EQ(opener.start(to_wide(test::host_path_on_z(PELORYX_PROCESS_HELPER)), L"helper sleep 0"),
            "");
  // A missing program or file gives a non-empty answer, the system's own error text.
  EXPECT_NE(opener.start(L"C:\\tidak-ada\\program.exe", L"program.exe"), "");
  EXPECT_NE(opener.open(L"C:\\tidak-ada\\berkas.txt"), "");
  EXPECT_TRUE(fs::exists(explorer_path())) << to_utf8_lossy(explorer_path());
}

TEST(WindowsFileExtensions, BackslashesSeparateComponents) {
  // A dot in a folder name gives no extension to a file without one, a name starting with a dot
  // has none, and the result is lower case.
  EXPECT_EQ(clipboard::path_extension("C:\\foto.lama\\README"), "");
  EXPECT_EQ(clipboard::path_extension("C:\\foto.lama\\.profile"), "");
  EXPECT_EQ(clipboard::path_extension("C:\\a.b\\Gambar.PNG"), "png");
}

}  // namespace
}  // namespace peloryx::windows
