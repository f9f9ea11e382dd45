// The drop handler, the paste commands and the shelf file commands.
#include <gtest/gtest.h>

#include <filesystem>

#include "clipboard/copy.hpp"
#include "clipboard/drop_handler.hpp"
#include "clipboard/file_commands.hpp"
#include "clipboard/image_files.hpp"
#include "clipboard_rig.hpp"

namespace peloryx::clipboard::test {
namespace {

using DropTest = ClipboardTest;

// One drop mixes a good file, a deleted file, a name with a newline, a second good file and a
// folder. Only the three valid paths are added and reported, in drop order, and the bad ones are
// skipped without an error.
TEST_F(DropTest, DropAddsWhatItCanAndAlwaysAnnounces) {
  const std::string a = file("a.txt");
  const std::string b = file("b.txt");
  const std::string gone = file("gone.txt");
  std::filesystem::remove(gone);
  const std::string folder = home() + "/folder";
  std::filesystem::create_directories(folder);
  handle_drag_drop_event(
      *m_state, {core::WindowEvent::Kind::DragDrop, {a, gone, home() + "/bad\nname", b, folder}});
  auto drops = m_sink->of("pelora-drag-drop");
  ASSERT_EQ(drops.size(), 1u);
  // A single pelora-drag-drop event carries the array of all three added items.
  ASSERT_EQ(drops[0].size(), 3u);
  EXPECT_EQ(drops[0][0]["path"], canonical(a));
  EXPECT_EQ(drops[0][1]["path"], canonical(b));
  EXPECT_EQ(drops[0][2]["kind"], "dir");

  // A drop where nothing can be added still announces an empty array, and the shelf keeps its
  // three rows.
  handle_drag_drop_event(*m_state, {core::WindowEvent::Kind::DragDrop, {gone}});
  drops = m_sink->of("pelora-drag-drop");
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[1], Json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 3);
}

TEST_F(DropTest, EnterOverLeaveAndFocus) {
  using K = core::WindowEvent::Kind;
  // Enter and leave each emit an event with a null payload, DragOver emits nothing, and none of
  // these adds rows, even with a file in the enter list.
  handle_drag_drop_event(*m_state, {K::DragEnter, {file("x")}});
  handle_drag_drop_event(*m_state, {K::DragOver, {}});
  handle_drag_drop_event(*m_state, {K::DragLeave, {}});
  auto events = m_sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (RecordingSink::Event{"pelora-drag-enter", nullptr}));
  EXPECT_EQ(events[1], (RecordingSink::Event{"pelora-drag-leave", nullptr}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 0);

  // The flag is cleared first, so the check below shows that the Focused event set it.
  watcher_flags().clipboard_changed = false;
  handle_drag_drop_event(*m_state, {K::Focused, {}});
  EXPECT_TRUE(watcher_flags().clipboard_changed.load());
}

TEST(PathExtensionTest, Table) {
  // The result is the lowercased text after the last dot of the file name. A name that is only a
  // leading dot plus text has none, a dot in a folder name is ignored, ".x.Jpg" gives "jpg", and
  // an extension containing a byte that is not valid UTF-8 gives "".
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a/b.PNG", "png"},   {"/a/.hidden", ""},   {"/a/noext", ""},    {"/a.d/file", ""},
      {"/a/x.tar.GZ", "gz"}, {"/a/.x.Jpg", "jpg"}, {"/a/bad.\xff", ""},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

TEST(FileUriTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/tmp/a b.png", "file:///tmp/a%20b.png"},
      {"/tmp/\xc3\xa9t\xc3\xa9", "file:///tmp/%C3%A9t%C3%A9"},
      {"C:\\Users\\x~y", "file:///C:/Users/x~y"},
      {"", "file:///"},
      {"/a#b?c%d", "file:///a%23b%3Fc%25d"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(file_uri_from_path(path), uri) << path;
}

TEST(Base64Test, RoundTripsAndRefusesFaults) {
  // Lengths 0 to 3 cover every padding case; the last input holds a zero byte and 0xff to show
  // binary bytes survive the round trip.
  for (std::string bytes : {std::string(""), std::string("f"), std::string("fo"),
                            std::string("foo"), std::string("\0\xff\x10", 3)}) {
    std::string error;
    EXPECT_EQ(base64_decode(base64_encode(bytes), error), bytes);
  }
  // "foob" is one full 3-byte group, "Zm9v", plus one leftover byte, which encodes as "Yg"
  // followed by two pads.
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The refused inputs are: missing padding, a character outside the alphabet, nonzero unused bits
  // in the last character, a lone character, a wrong pad count and padding at the start. Each one
  // must also fill error.
  for (const char* bad : {"Zm9vYg", "Zm9v!g==", "Zm9vYh==", "Z", "Zm9vYg=", "=Zm9"}) {
    std::string error;
    EXPECT_FALSE(base64_decode(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

class ShelfFileTest : public ClipboardTest {
 protected:
  std::string shelved(const std::string& name, const std::string& content) {
    // The path is canonical because the file commands compare resolved paths against the stored
    // ones.
    const std::string path = canonical(file(name, content));
    ok("add_shelf_item", {{"path", path}});
    return path;
  }
};

TEST_F(ShelfFileTest, ThumbnailIsTheWholeFileAsDataUrl) {
  const std::string upper = shelved("A.PNG", "text pretending");
  // The MIME type comes from the extension, case-insensitively, not from the content: plain text
  // named A.PNG is sent as image/png.
  EXPECT_EQ(ok("get_file_thumbnail", {{"path", upper}}),
            "data:image/png;base64," + base64_encode("text pretending"));
  const std::string ico = shelved("i.ico", "ico");
  EXPECT_EQ(ok("get_file_thumbnail", {{"path", ico}}),
            "data:image/x-icon;base64," + base64_encode("ico"));

  // 8'388'608 bytes (8 MiB) is still accepted while one byte more is refused, so the limit is
  // inclusive.
  const std::string limit = shelved("limit.jpg", std::string(8'388'608, 'x'));
  EXPECT_EQ(ok("get_file_thumbnail", {{"path", limit}})
                .get<std::string>()
                .rfind("data:image/jpeg;base64,", 0),
            0u);
  const std::string over = shelved("over.jpg", std::string(8'388'609, 'x'));
  EXPECT_EQ(error("get_file_thumbnail", {{"path", over}}),
            "Ukuran berkas terlalu besar untuk thumbnail preview (maks. 8MB)");
  // A .txt extension is not a supported raster type.
  EXPECT_EQ(error("get_file_thumbnail", {{"path", shelved("doc.txt", "x")}}),
            "Bukan berkas gambar raster yang didukung");
  const std::string folder = home() + "/pics";
  std::filesystem::create_directories(folder);
  // The folder is shelved, so its refusal concerns the file type, not access.
  ok("add_shelf_item", {{"path", folder}});
  EXPECT_EQ(error("get_file_thumbnail", {{"path", canonical(folder)}}),
            "Target bukan berkas reguler");
}

TEST_F(ShelfFileTest, OpenersRefusePathsOutsideTheShelf) {
  // secret.txt is never shelved and the home itself is not an allowed folder, so each opener must
  // start its error with the denial text.
  const std::string outside = canonical(file("secret.txt"));
  for (const char* name :
       {"show_in_folder", "open_file_or_dir", "start_drag_file", "get_file_thumbnail"}) {
    EXPECT_EQ(error(name, {{"path", outside}}).rfind("Akses ditolak", 0), 0u) << name;
  }
}

TEST_F(ShelfFileTest, SavePastedImageAcceptsDataUrlsAndBareBase64) {
  const std::string png = make_png(3, 2);
  // The leading space and trailing newline around the data URL are tolerated.
  auto from_url = ok("save_pasted_image",
                     {{"base64Data", " data:image/png;base64," + base64_encode(png) + "\n"}});
  auto bare =
      ok("save_pasted_image", {{"base64Data", base64_encode(png)}, {"customName", "my shot"}});
  EXPECT_EQ(peloryx::testing::read_file(from_url["path"]), png);
  EXPECT_EQ(peloryx::testing::read_file(bare["path"]), png);
  // The default name starts with screenshot_, while customName "my shot" becomes the prefix
  // myshot_, without the space.
  EXPECT_EQ(std::filesystem::path(from_url["path"].get<std::string>())
                .filename()
                .string()
                .rfind("screenshot_", 0),
            0u);
  EXPECT_EQ(std::filesystem::path(bare["path"].get<std::string>())
                .filename()
                .string()
                .rfind("myshot_", 0),
            0u);
  // Each successful save announces its item once.
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 2u);

  // The files in the pictures folder are counted before the bad save, to show that a decode
  // failure writes no file and announces nothing.
  const auto before =
      std::distance(std::filesystem::directory_iterator(core::get_pictures_dir()), {});
  EXPECT_EQ(error("save_pasted_image", {{"base64Data", "data:image/png;base64,not*base64"}})
                .rfind("Gagal memproses data base64 gambar: ", 0),
            0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(core::get_pictures_dir()), {}),
            before);
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 2u);
}

using PasteTest = GuiClipboardTest;

TEST_F(PasteTest, ImageComesFirstAsAScreenshot) {
  peer_write(make_png(6, 6), "image/png");
  // With a PNG on the clipboard, paste saves it as a screenshot_*.png and returns one item.
  auto result = call("paste_to_shelf");
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(result.value.size(), 1u);
  const std::string path = result.value[0]["path"];
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("screenshot_", 0), 0u);
  EXPECT_EQ(std::filesystem::path(path).extension(), ".png");
  EXPECT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
}

TEST_F(PasteTest, FilesInOrderThenTextLinesThenNothing) {
  const std::string a = canonical(file("1.txt"));
  const std::string b = canonical(file("2.txt"));
  const std::string c = canonical(file("3.txt"));
  // With a CRLF-separated URI list, all three files come back in order, but only the last one is
  // announced through pelora-shelf-new.
  peer_write("file://" + a + "\r\nfile://" + b + "\r\nfile://" + c + "\r\n", "text/uri-list");
  auto files = call("paste_to_shelf");
  ASSERT_TRUE(files.ok) << files.error;
  ASSERT_EQ(files.value.size(), 3u);
  EXPECT_EQ(files.value[2]["path"], c);
  ASSERT_EQ(m_sink->of("pelora-shelf-new").size(), 1u);
  EXPECT_EQ(m_sink->of("pelora-shelf-new")[0]["path"], c);

  peer_write(home() + "/./1.txt\nfile://" + home() + "/2.txt\n");
  auto lines = call("paste_to_shelf");
  ASSERT_TRUE(lines.ok) << lines.error;
  ASSERT_EQ(lines.value.size(), 2u);
  EXPECT_EQ(lines.value[0]["path"], a);
  EXPECT_EQ(lines.value[1]["path"], b);

  peer_write("just some prose");
  // Text that is neither an image, a URI list nor a set of existing paths gets this error.
  EXPECT_EQ(call("paste_to_shelf").error, "Papan klip tidak berisi gambar atau berkas yang valid");
}

}  // namespace
}  // namespace peloryx::clipboard::test
