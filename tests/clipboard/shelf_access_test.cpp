/*
 * Tests check_shelf_access and open_checked_file, the guard that decides whether a path may be
 * reached through the shelf. A path passes when, after trimming and resolving dots and links, it
 * lies in the pictures, transfers or clipboard image folders, or equals a stored shelf path
 * exactly. require_file adds a regular-file check. open_checked_file then opens a CheckedPath and
 * refuses it if the file was swapped, replaced by a link, or is not regular. Every case runs
 * against the StoreTest database and temporary home.
 */
#include "clipboard/shelf_access.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "clipboard/shelf_store.hpp"
#include "core/errors.hpp"
#include "fixture.hpp"

namespace peloryx::clipboard::test {
namespace {

namespace fs = std::filesystem;
using peloryx::testing::write_file;

class ShelfAccessTest : public StoreTest {
 protected:
  // Answers the checked path, or "!" and the refusal.
  std::string check(const std::string& path, bool require_file) {
    try {
      // Only the resolved path of the CheckedPath is compared here; its regular_file flag is
      // examined in the last test.
      return check_shelf_access(db(), path, require_file).path;
    } catch (const CommandError& e) {
      return std::string("!") + e.what();
    }
  }
};

// Both constants carry the leading "!" that check adds, so they compare directly with its result.
constexpr const char* kDenied = "!Akses ditolak: path berada di luar cakupan Shelf Peloryx";
constexpr const char* kNotRegular = "!Target bukan berkas reguler";

TEST_F(ShelfAccessTest, AllowsOwnFoldersAndExactShelfEntriesOnly) {
  const std::string pictures = core::get_pictures_dir();
  const std::string transfers = core::get_transfers_dir();
  const std::string cache = core::get_clipboard_images_dir();
  const std::string h = home();

  write_file(pictures + "/shot.png", "png");
  write_file(transfers + "/upload.bin", "bin");
  write_file(cache + "/img_x_1.png", "png");
  // This folder sits beside the allowed ones under Pictures; its case below is refused, so only
  // the listed folders and their contents are admitted, not neighbours with similar names.
  write_file(h + "/Pictures/Peloryx-evil/f.png", "evil");
  write_file(h + "/x", "outside");
  write_file(h + "/docs/inner.txt", "inner");
  write_file(h + "/notes.txt", "notes");
  write_file(h + "/swap.txt", "before");
  write_file(h + "/secret.txt", "secret");
  // The link lies inside the pictures folder but resolves to /etc/passwd, so the guard has to
  // judge the resolved target rather than where the link sits.
  fs::create_symlink("/etc/passwd", pictures + "/passwd.png");
  {
    // The braces release the database lock before the checks below run.
    auto lock = db()->lock();
    add_path_to_shelf(*lock, h + "/docs");
    add_path_to_shelf(*lock, h + "/notes.txt");
    add_path_to_shelf(*lock, h + "/swap.txt");
  }
  // A stored path later replaced by a link to another file.
  fs::remove(h + "/swap.txt");
  // swap.txt is still stored on the shelf, but it now resolves to secret.txt, which is not
  // shelved; its case expects kDenied, so matching is done on the resolved path, not the stored
  // text.
  fs::create_symlink(h + "/secret.txt", h + "/swap.txt");

  struct Case {
    std::string path;
    bool require_file;
    std::string expected;
  };
  // A shelved folder admits only itself, not the files inside it. A missing path gets the
  // not-found message, a leading dash or embedded newline gets the invalid-path message, and
  // /dev/null, outside every allowed folder, gets kNotRegular. So the text, existence and
  // file-type checks all answer before the scope check does.
  const std::vector<Case> cases = {
      {pictures + "/shot.png", true, pictures + "/shot.png"},  // in pictures, not shelved
      {"  " + pictures + "/./shot.png\n", true, pictures + "/shot.png"},  // trimmed, resolved
      {transfers + "/upload.bin", true, transfers + "/upload.bin"},
      {cache + "/img_x_1.png", true, cache + "/img_x_1.png"},
      {pictures, false, pictures},             // the folder itself
      {h + "/docs/inner.txt", true, kDenied},  // inside a shelved folder
      {h + "/docs", false, h + "/docs"},
      {h + "/docs", true, kNotRegular},
      {h + "/notes.txt", true, h + "/notes.txt"},
      {pictures + "/passwd.png", false, kDenied},  // resolved to /etc/passwd
      {pictures + "/../../x", false, kDenied},     // climbs out of pictures
      {h + "/Pictures/Peloryx-evil/f.png", false, kDenied},
      {h + "/missing.txt", false,
       "!Berkas atau direktori tidak ditemukan: No such file or directory"},
      {h + "/swap.txt", true, kDenied},  // now a link to secret.txt
      {h + "/secret.txt", true, kDenied},
      {"-" + pictures, false, "!Path tidak valid atau mengandung karakter dilarang"},
      {pictures + "/shot.png\n/etc/passwd", false,
       "!Path tidak valid atau mengandung karakter dilarang"},
      {"/dev/null", true, kNotRegular},
      {"/", false, kDenied},
  };
  // One loop covers every case, so each failure prints the path and flag to show which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.path, c.require_file), c.expected)
        << c.path << " require_file=" << c.require_file;
  }
  // Three rows were added above, and the checks must neither add nor remove any.
  EXPECT_EQ(count("SELECT COUNT(*) FROM shelf_items"), 3);  // the guard writes nothing
}

TEST_F(ShelfAccessTest, ShelfRowsWithAMissingFileAreNotReachable) {
  write_file(home() + "/gone.txt", "x");
  // The row stays stored while its file is deleted, so the guard cannot simply return the stored
  // path.
  add_path_to_shelf(*db()->lock(), home() + "/gone.txt");
  fs::remove(home() + "/gone.txt");
  // The result is the same not-found message a path that was never shelved would get.
  EXPECT_EQ(check(home() + "/gone.txt", false),
            "!Berkas atau direktori tidak ditemukan: No such file or directory");
}

TEST_F(ShelfAccessTest, OpenCheckedFileRefusesSwapsLinksAndPipes) {
  const std::string pictures = core::get_pictures_dir();
  const std::string file = pictures + "/a.png";
  write_file(file, "first");

  // Unchanged: opens and reads the checked file.
  {
    const CheckedPath checked = check_shelf_access(db(), file, true);
    FileDescriptor fd = open_checked_file(checked);
    char buf[16] = {};
    // "first" is 5 bytes, so a full read returns exactly 5.
    ASSERT_EQ(::read(fd.get(), buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "first");
  }
  // A wrong acceptance returns "(opened)" rather than throwing, so it shows up as a mismatched
  // string; the returned descriptor is dropped at once.
  auto refusal = [](const CheckedPath& checked) {
    try {
      open_checked_file(checked);
      return std::string("(opened)");
    } catch (const CommandError& e) {
      return std::string("!") + e.what();
    }
  };
  // Replaced by another file after the check.
  {
    const CheckedPath checked = check_shelf_access(db(), file, true);
    write_file(pictures + "/other.png", "other");
    // The path is unchanged but names a different file after the rename, and open_checked_file
    // still refuses it, so it does not trust the path alone.
    fs::rename(pictures + "/other.png", file);
    EXPECT_EQ(refusal(checked), kDenied);
  }
  // Replaced by a link after the check.
  {
    const CheckedPath checked = check_shelf_access(db(), file, true);
    fs::remove(file);
    // The CheckedPath was made for a regular file; once a link stands in its place, opening it is
    // denied rather than followed.
    fs::create_symlink("/etc/passwd", file);
    EXPECT_EQ(refusal(checked), kDenied);
  }
  // A pipe passes a check that does not need a file, but is never opened
  // (and opening it would not block).
  const std::string fifo = pictures + "/pipe";
  // The pipe is made inside the pictures folder so that it passes the scope check.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const CheckedPath checked = check_shelf_access(db(), fifo, false);
  // Without require_file the guard lets the pipe through but records that it is not a regular
  // file.
  EXPECT_FALSE(checked.regular_file);
  EXPECT_EQ(refusal(checked), kNotRegular);
  // Setting the flag by hand still gets kNotRegular, so the refusal does not rest on the flag
  // alone.
  CheckedPath forged = checked;
  forged.regular_file = true;
  EXPECT_EQ(refusal(forged), kNotRegular);
}

}  // namespace
}  // namespace peloryx::clipboard::test
