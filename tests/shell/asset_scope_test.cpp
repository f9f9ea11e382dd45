/*
 * Checks three path and URL gates. AssetScope expands `$NAME` folder patterns into roots and
 * admits a path only when it resolves to an existing regular file under one of those roots.
 * serve_local_file percent-decodes a request path, asks the scope about it, and answers with the
 * whole file or a byte range. url_form_allowed matches a URL against granted scheme forms. Every
 * case is a table of inputs with the verdict the code must reach.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "shell/asset_scope.hpp"
#include "shell/opener.hpp"
#include "support/temp_home.hpp"

using namespace peloryx::shell;
using peloryx::testing::TempHome;
using peloryx::testing::write_file;

TEST(AssetScope, AdmitsRegularFilesInsideTheRealFoldersOnly) {
  TempHome home;
  const std::string h = home.home();
  const std::string outside = home.root() + "/outside";
  write_file(h + "/Pictures/Peloryx/a.png", "png");
  write_file(h + "/Music/song.ogg", "ogg");
  write_file(h + "/.local/share/peloryx/clipboard_images/c.png", "c");
  write_file(h + "/secret.txt", "s");
  write_file(outside + "/x.png", "x");
  // Three links: a file link leading out of Music, a folder link leading out of Music, and a link
  // from outside leading into Music.
  std::filesystem::create_symlink(outside + "/x.png", h + "/Music/link.png");
  std::filesystem::create_symlink(outside, h + "/Music/dirlink");
  std::filesystem::create_symlink(h + "/Music/song.ogg", outside + "/in.ogg");
  ASSERT_EQ(::mkfifo((h + "/Music/pipe").c_str(), 0600), 0);
  std::filesystem::create_directories(h + "/Music/folder");

  // $DOCUMENT is unresolved; $TEMP points at a missing folder.
  const ScopeVariables vars{
      {"HOME", h}, {"DATA", h + "/.local/share"}, {"TEMP", home.root() + "/no-such-tmp"}};
  const AssetScope scope({"$HOME/Pictures/Peloryx/**", "$HOME/Music/**", "$DOCUMENT/**",
                          "$DATA/peloryx/**", "$TEMP/**"},
                         vars);
  // Only the unresolved `$DOCUMENT` pattern is dropped. `$TEMP` still counts as a root even though
  // its folder does not exist, so 5 patterns give 4 roots.
  EXPECT_EQ(scope.roots().size(), 4u);  // the $DOCUMENT pattern is dropped

  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {h + "/Pictures/Peloryx/a.png", true},
      {h + "/Music/song.ogg", true},
      {h + "/.local/share/peloryx/clipboard_images/c.png", true},
      {h + "/Music/../secret.txt", false},
      {h + "/Music/../../outside/x.png", false},
      {h + "/Music/link.png", false},  // link out of scope
      {h + "/Music/dirlink/x.png", false},
      {outside + "/in.ogg", true},  // link into scope: its real path counts
      {h + "/Music/pipe", false},   // a FIFO is not a regular file
      {h + "/Music/folder", false},
      {h + "/Music/missing.ogg", false},
      {h + "/MusicX/song.ogg", false},
      {h + "/secret.txt", false},
      {"relative/song.ogg", false},
      {"/etc/passwd", false},
  };
  // Each path has its dots and links resolved before it is checked. A path that climbs out with
  // `..` is refused even when it starts inside a root, and so is any path whose real target is not
  // a regular file.
  for (const auto& c : cases) {
    EXPECT_EQ(scope.resolve(c.path).has_value(), c.allowed) << c.path;
  }

  // A missing folder variable never widens to the root.
  const AssetScope empty({"$DOCUMENT/**"}, ScopeVariables{{"DOCUMENT", ""}});
  EXPECT_TRUE(empty.roots().empty());
  EXPECT_FALSE(empty.resolve("/etc/passwd"));
}

TEST(AssetScope, ServesEncodedPathsAndByteRanges) {
  TempHome home;
  const std::string dir = home.home() + "/Music/a b";
  write_file(dir + "/t%.wav", "RIFF0123WAVEdata-rest");
  const AssetScope scope({"$HOME/Music/**"}, ScopeVariables{{"HOME", home.home()}});
  // The leading `/` is the request path. The `%2F` that follows encodes the absolute path's own
  // first slash. `%20` and `%25` must decode to a space and a literal percent sign in the folder
  // and file names.
  const std::string uri =
      "/" + std::string("%2F") + home.home().substr(1) + "%2FMusic%2Fa%20b%2Ft%25.wav";

  auto whole = serve_local_file(scope, uri, std::nullopt);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, "RIFF0123WAVEdata-rest");
  EXPECT_EQ(whole.media_type, "audio/wav");

  // The body `RIFF0123WAVEdata-rest` is 21 bytes long, so bytes 4 to 7 are `0123` and the total
  // after the slash is 21.
  auto part = serve_local_file(scope, uri, "bytes=4-7");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123");
  EXPECT_EQ(part.content_range, "bytes 4-7/21");

  // A suffix range `-4` takes the last four bytes, 17 to 20, which is the same slice as the open
  // range `17-`.
  EXPECT_EQ(serve_local_file(scope, uri, "bytes=-4").body, "rest");
  EXPECT_EQ(serve_local_file(scope, uri, "bytes=17-").body, "rest");
  // An end past the file is clamped to the last byte, 20. A start at 21, equal to the size, is
  // unsatisfiable and gives 416.
  EXPECT_EQ(serve_local_file(scope, uri, "bytes=10-999").content_range, "bytes 10-20/21");
  EXPECT_EQ(serve_local_file(scope, uri, "bytes=21-").status, 416);
  // A start too large to parse as a number makes the header malformed. A malformed header is
  // ignored and the whole file is served, not an error.
  EXPECT_EQ(serve_local_file(scope, uri, "bytes=99999999999999999999-").status,
            200);  // malformed: whole
  // A path outside the scope answers 403 rather than 404.
  EXPECT_EQ(serve_local_file(scope, "/%2Fetc%2Fpasswd", std::nullopt).status, 403);
}

TEST(Opener, OnlyTheGrantedForms) {
  const std::vector<std::string> forms{"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://example.org/a", true},
               {"HTTP://x", true},
               {"mailto:a@b", true},
               {"tel:+62", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"https://", false},
               {"ftp://x", false},
               {"https://a b", false},
               {"peloryx://localhost/", false}};
  for (const auto& c : cases) EXPECT_EQ(url_form_allowed(forms, c.url), c.ok) << c.url;
}
