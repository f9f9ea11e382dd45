/*
 * Tests the clipboard store functions directly rather than through commands. It covers the
 * content-key hashes and image file names, the RGBA-to-PNG encoder, and the insert, dedupe, cap,
 * prune and file-removal rules of the history table. The key and codec tests need no database. The
 * store tests use the fixture's real database file, hold its lock for each call, and then read the
 * table back with raw SQL. Image rows keep their file path in text_content and their key in hash,
 * and pruning and removal use these to decide whether a cached file is still named.
 */
#include "clipboard/history_store.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "clipboard/content_key.hpp"
#include "clipboard/png_codec.hpp"
#include "core/errors.hpp"
#include "fixture.hpp"

namespace peloryx::clipboard::test {
namespace {

namespace fs = std::filesystem;
using peloryx::testing::write_file;

TEST(ContentKey, MatchesGoldenVectors) {
  // Fixed outputs: hash values are stored in the hash column and compared later, so they must stay
  // stable.
  EXPECT_EQ(hash_clipboard_text("abc"), "e71fa2190541574b");
  EXPECT_EQ(hash_clipboard_text(""), "cbf29ce484222325");
  EXPECT_EQ(hash_clipboard_text("h\xC3\xA9llo"), "a35ff71f960240e0");
  // Content keys take the form kind, colon, digest, underscore, byte length: 3 for abc, 0 for the
  // empty string.
  EXPECT_EQ(hash_clipboard_content("txt", 0, 0, "abc"), "txt:c3f06ea143e1d3f278de8409b7ec9aec_3");
  EXPECT_EQ(hash_clipboard_content("img", 0, 0, ""), "img:81d23fd7003c2305863ab4b56671eebf_0");
  // Headers go in little-endian, a before b: swapping them changes the key.
  const std::string pixels("\xFF\x00\x00\xFF\x00\xFF\x00\xFF", 8);
  // The same eight bytes with width and height swapped give a different key.
  EXPECT_EQ(hash_clipboard_content("img", 2, 1, pixels), "img:8961b1c61b3e2304b0a73d37da7d4728_8");
  EXPECT_EQ(hash_clipboard_content("img", 1, 2, pixels), "img:280990ef84355ea48c41412ddacdb988_8");
  // A width made of eight distinct bytes exercises the byte order of the whole 64-bit header.
  EXPECT_EQ(hash_clipboard_content("img", 0x0102030405060708ULL, 0, "x"),
            "img:d88caec2bf1fa1e422b1d30c0c3cc0fe_1");
  // The file name replaces the colon with an underscore and adds .png.
  EXPECT_EQ(clipboard_image_file_name("img:81d23fd7003c2305863ab4b56671eebf_0"),
            "img_81d23fd7003c2305863ab4b56671eebf_0.png");
}

TEST(PngCodec, EncodesRgbaThatDecodesBackExactly) {
  // A zero width is refused with its own message. The rethrow lets EXPECT_THROW see the same error
  // after its text is checked.
  EXPECT_THROW(
      {
        try {
          encode_rgba_png(0, 1, "abcd");
        } catch (const CommandError& e) {
          EXPECT_STREQ(e.what(), "Buffer gambar kosong");
          throw;
        }
      },
      CommandError);
  // An empty buffer is refused as well.
  EXPECT_THROW(encode_rgba_png(1, 1, ""), CommandError);
  // A 2x2 image needs 16 bytes, but only 4 are given. The encoder fails, and the message begins
  // with a fixed prefix followed by the cause.
  try {
    encode_rgba_png(2, 2, "abcd");
    ADD_FAILURE() << "short buffer encoded";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Gagal mengodekan gambar PNG: ", 0), 0u);
  }

  const uint32_t w = 3, h = 2;
  std::string rgba;
  // Six pixels with distinct channel values, so any reordering or lost alpha would show after
  // decoding.
  for (uint32_t i = 0; i < w * h; ++i)
    rgba += std::string{char(i * 40), char(255 - i), char(i), char(i * 50)};
  const std::string png = encode_rgba_png(w, h, rgba);
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png[24], 8);  // bit depth
  EXPECT_EQ(png[25], 6);  // colour type RGBA
  EXPECT_EQ(png[28], 0);  // not interlaced

  // Decodes with gdk-pixbuf, an independent reader, rather than the program's own code.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(pixbuf, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 3);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 2);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  // Rows are compared one at a time because the decoded rowstride can be wider than w*4 bytes.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pixels + y * stride), w * 4),
              rgba.substr(y * w * 4, w * 4));
  }
  // The pixbuf belongs to the loader, so only the loader is released.
  g_object_unref(loader);
}

class HistoryStoreTest : public StoreTest {
 protected:
  // The cache directory spelled out from the home; the removal test builds paths on it, including
  // one that goes through "..".
  std::string cache() const { return home() + "/.local/share/peloryx/clipboard_images"; }
  // A cached file and its image row.
  ClipboardItem add_image(const std::string& name) {
    const std::string path = core::get_clipboard_images_dir() + "/" + name;
    write_file(path, "png");
    return insert_clipboard_image(*lock(), path, "img:" + name).value();
  }
};

// Input is trimmed of Unicode white space at both ends; text that trims to nothing gives no item
// and no row.
TEST_F(HistoryStoreTest, TrimsWithTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string input;
    std::optional<std::string> stored;
  };
  // Zero-width space, the byte-order mark and U+180E are kept because they are not white space;
  // inner spaces are kept too.
  const std::vector<Case> cases = {
      {" abc ", "abc"},
      {"\t\r\nabc\v\f", "abc"},
      {"\u00A0abc\u00A0", "abc"},        // no-break space
      {"\u3000abc\u2029\u0085", "abc"},  // ideographic space, paragraph separator, NEL
      {"\u1680\u2000\u200Aabc\u202F\u205F", "abc"},
      {"\u200Babc", "\u200Babc"},  // zero-width space is not white space
      {"abc\uFEFF", "abc\uFEFF"},  // nor is the byte-order mark
      {"\u180Eabc", "\u180Eabc"},  // Mongolian vowel separator left the set
      {"a b", "a b"},
      {" \u00A0\u3000 ", std::nullopt},
      {"", std::nullopt},
  };
  // Several inputs trim to the same abc and land on one row; the returned item still carries the
  // trimmed text.
  for (const auto& c : cases) {
    const auto item = insert_clipboard_text(*lock(), c.input);
    if (!c.stored) {
      EXPECT_FALSE(item) << c.input;
      continue;
    }
    ASSERT_TRUE(item) << c.input;
    EXPECT_EQ(item->text_content, *c.stored);
    EXPECT_EQ(item->kind, "text");
  }
}

TEST_F(HistoryStoreTest, DeduplicatesTextByItsTrimmedForm) {
  const auto first = insert_clipboard_text(*lock(), " abc ").value();
  exec("UPDATE clipboard_items SET pinned = 1, created_at = 5");
  const auto again = insert_clipboard_text(*lock(), "abc").value();
  EXPECT_EQ(again.id, first.id);
  EXPECT_TRUE(again.pinned);
  // A repeat moves the row's time past the 5 set above, while keeping its id and its pin.
  EXPECT_GT(again.created_at, 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 1);
  // The stored hash equals the golden value for abc, so the key is taken from the trimmed text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE hash = 'e71fa2190541574b' AND "
                  "text_content = 'abc'"),
            1);
}

TEST_F(HistoryStoreTest, CapsTextAtFiftyThousandBytes) {
  const std::string exact(kMaxClipboardTextBytes, 'x');
  EXPECT_TRUE(insert_clipboard_text(*lock(), exact));
  // Only the trimmed text counts: 2 spaces, kMaxClipboardTextBytes - 1 y's, a two-byte no-break
  // space and a newline trim to one byte under the limit.
  EXPECT_TRUE(insert_clipboard_text(
      *lock(), "  " + std::string(kMaxClipboardTextBytes - 1, 'y') + "\u00A0\n"));
  // One byte over the limit is refused.
  EXPECT_FALSE(insert_clipboard_text(*lock(), exact + "x"));
  // Multi-byte text counts bytes, not characters.
  EXPECT_FALSE(
      insert_clipboard_text(*lock(), std::string(kMaxClipboardTextBytes / 2, 'z') + "\u00E9" +
                                         std::string(kMaxClipboardTextBytes / 2 - 1, 'z')));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 2);
}

TEST_F(HistoryStoreTest, ImageRowsTakeTheNewestPathForTheirKey) {
  // A blank path or a blank key is refused, and both are trimmed before use.
  EXPECT_FALSE(insert_clipboard_image(*lock(), "  ", "img:k"));
  EXPECT_FALSE(insert_clipboard_image(*lock(), "/p.png", "\u00A0"));
  const auto first = insert_clipboard_image(*lock(), " /a.png ", " img:k ").value();
  EXPECT_EQ(first.text_content, "/a.png");
  EXPECT_EQ(first.kind, "image");
  const auto second = insert_clipboard_image(*lock(), "/b.png", "img:k").value();
  EXPECT_EQ(second.id, first.id);
  // The row now names /b.png; a repeated key replaces the path rather than adding a row.
  EXPECT_EQ(
      count(
          "SELECT COUNT(*) FROM clipboard_items WHERE text_content = '/b.png' AND hash = 'img:k'"),
      1);
}

TEST_F(HistoryStoreTest, PrunesToTwoHundredUnpinnedRowsAndTheirFiles) {
  // Oldest unpinned: an image whose file only it names.
  const ClipboardItem oldest = add_image("img_old_3.png");
  // Next oldest: a row pointing outside the cache; its file must survive.
  const std::string outside = home() + "/outside.png";
  write_file(outside, "keep");
  const auto foreign = insert_clipboard_image(*lock(), outside, "img:foreign").value();
  // Two rows sharing one cached file: the older goes, the file stays.
  const ClipboardItem shared_old = add_image("img_shared_3.png");
  const auto shared_new =
      insert_clipboard_image(*lock(), shared_old.text_content, "img:shared-2").value();
  // Pinned rows older than everything.
  const ClipboardItem pinned_image = add_image("img_pinned_3.png");
  {
    auto db = lock();
    // Times below the fillers' 1000 make these three the first to go, in the order oldest (100,
    // smaller id), foreign (100), then shared_old (101).
    db->exec("UPDATE clipboard_items SET created_at = 100 WHERE id = " + std::to_string(oldest.id));
    db->exec("UPDATE clipboard_items SET created_at = 100 WHERE id = " +
             std::to_string(foreign.id));
    db->exec("UPDATE clipboard_items SET created_at = 101 WHERE id = " +
             std::to_string(shared_old.id));
    db->exec("UPDATE clipboard_items SET created_at = 1, pinned = 1 WHERE id = " +
             std::to_string(pinned_image.id));
    db->exec(
        "INSERT INTO clipboard_items (kind, text_content, hash, pinned, created_at) "
        "VALUES ('text', 'pinned text', 'p', 1, 0)");
    // Moved far forward so the surviving sharer is never a candidate for pruning here.
    db->exec("UPDATE clipboard_items SET created_at = 5000 WHERE id = " +
             std::to_string(shared_new.id));
    // Fill up to exactly 200 unpinned rows; none of these is older.
    for (int i = 0; i < 196; ++i) {
      db->exec(
          "INSERT INTO clipboard_items (kind, text_content, hash, created_at) VALUES ('text', 't" +
          std::to_string(i) + "', 'h" + std::to_string(i) + "', 1000)");
    }
  }
  // oldest, foreign, shared_old, shared_new and the 196 fillers make exactly 200 unpinned rows;
  // the two pinned rows are not counted.
  ASSERT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 0"), 200);

  // Row 201: the oldest goes; of two rows with the same time the smaller id
  // counts as older, so `oldest` goes before `foreign`.
  ASSERT_TRUE(insert_clipboard_text(*lock(), "new 1"));
  // Still 200 after the insert: one row was pruned for the one added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 0"), 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = " + std::to_string(oldest.id)),
            0);
  EXPECT_FALSE(fs::exists(oldest.text_content));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = " + std::to_string(foreign.id)),
            1);

  ASSERT_TRUE(insert_clipboard_text(*lock(), "new 2"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE id = " + std::to_string(foreign.id)),
            0);
  // The row pointing outside the cache is pruned, but its file is left as it was.
  EXPECT_EQ(peloryx::testing::read_file(outside), "keep");

  ASSERT_TRUE(insert_clipboard_text(*lock(), "new 3"));
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM clipboard_items WHERE id = " + std::to_string(shared_old.id)), 0);
  EXPECT_TRUE(fs::exists(shared_old.text_content));  // still named by shared_new

  // The pinned rows, dated 0 and 1 and older than everything, are neither counted toward 200 nor
  // pruned.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 1"), 2);
  EXPECT_TRUE(fs::exists(pinned_image.text_content));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE pinned = 0"), 200);
}

TEST_F(HistoryStoreTest, FailedInsertStoresNothingAndPrunesNothing) {
  // Unpinning can leave more than 200 unpinned rows until the next insert.
  {
    auto db = lock();
    for (int i = 0; i < 201; ++i) {
      db->exec(
          "INSERT INTO clipboard_items (kind, text_content, hash, created_at) VALUES ('text', 't" +
          std::to_string(i) + "', 'h" + std::to_string(i) + "', 1000)");
    }
    db->exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON clipboard_items WHEN NEW.text_content = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // The trigger aborts this insert, so no item is returned and nothing else is changed.
  EXPECT_FALSE(insert_clipboard_text(*lock(), "bad"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 201);
  // The refused insert leaves no transaction open on the shared connection.
  EXPECT_FALSE(lock()->in_transaction());
  ASSERT_TRUE(insert_clipboard_text(*lock(), "good"));
  // 201 rows plus one new row, with two pruned: trimming goes down to 200, not one row per insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items"), 200);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clipboard_items WHERE text_content = 'good'"), 1);
}

TEST_F(HistoryStoreTest, RemovesOnlyUnnamedFilesInsideTheCache) {
  const ClipboardItem named = add_image("img_named_3.png");
  write_file(core::get_clipboard_images_dir() + "/img_free_3.png", "png");
  write_file(home() + "/Pictures/Peloryx/x.png", "png");
  fs::create_symlink(home() + "/Pictures/Peloryx/x.png",
                     core::get_clipboard_images_dir() + "/link.png");
  // A sibling directory whose name begins with the cache's name; it must not be treated as inside
  // the cache.
  write_file(home() + "/.local/share/peloryx/clipboard_images-evil/y.png", "png");
  // Paths are judged one by one: a missing file and the cache directory itself raise nothing.
  remove_unused_clipboard_image(
      *lock(), {named.text_content, cache() + "/img_free_3.png", cache() + "/link.png",
                cache() + "/../clipboard_images-evil/y.png", cache() + "/missing.png", cache()});
  EXPECT_TRUE(fs::exists(named.text_content));
  EXPECT_FALSE(fs::exists(cache() + "/img_free_3.png"));
  EXPECT_TRUE(fs::exists(home() + "/Pictures/Peloryx/x.png"));  // link target outside the cache
  EXPECT_TRUE(fs::exists(home() + "/.local/share/peloryx/clipboard_images-evil/y.png"));
  // Passing the cache directory itself does not remove it.
  EXPECT_TRUE(fs::is_directory(cache()));
}

}  // namespace
}  // namespace peloryx::clipboard::test
