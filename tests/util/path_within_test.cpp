// Folder containment for the shelf's and the image cache's guards; built for
// Linux and, under wine, for Windows, each with its own separators.
#include <gtest/gtest.h>

#include <string>

#include "util/path_within.hpp"

namespace peloryx::util {
namespace {

struct Case {
  std::string folder;
  std::string path;
  bool within;
};

void check(const Case& c) {
  EXPECT_EQ(path_is_within(c.folder, c.path), c.within) << c.folder << " | " << c.path;
}

TEST(PathIsWithin, ComponentsNotTextPrefixes) {
#ifdef _WIN32
  const Case cases[] = {
      {"C:\\Users\\ana\\cache", "C:\\Users\\ana\\cache\\a.png", true},
      {"C:\\Users\\ana\\cache", "C:/Users/ana/cache/sub/a.png", true},
      {"C:\\Users\\ana\\cache", "C:\\Users\\ana\\cache", true},
      {"C:\\Users\\ana\\cache\\", "C:\\Users\\ana\\cache\\a.png", true},
      {"C:\\Users\\ana\\cache", "C:\\Users\\ana\\cache2\\a.png", false},
      {"C:\\Users\\ana\\cache", "C:\\Users\\ana", false},
      {"C:\\Users\\ana\\cache", "D:\\Users\\ana\\cache\\a.png", false},
      {"\\\\server\\share", "\\\\server\\share\\a.png", true},
      {"", "C:\\a.png", false},
      {"C:\\", "", false},
  };
#else
  const Case cases[] = {
      {"/home/ana/cache", "/home/ana/cache/a.png", true},
      {"/home/ana/cache", "/home/ana/cache//sub/a.png", true},
      {"/home/ana/cache", "/home/ana/cache", true},
      {"/home/ana/cache/", "/home/ana/cache/a.png", true},
      {"/home/ana/cache", "/home/ana/cache2/a.png", false},
      {"/home/ana/cache", "/home/ana", false},
      {"/", "/etc/passwd", true},
      {"", "/a.png", false},
      {"/", "", false},
  };
#endif
  for (const Case& c : cases) check(c);
}

// A relative text names a place that depends on the current folder, so it
// never lies within an absolute folder, even when its components match.
TEST(PathIsWithin, RelativeAndAbsoluteNeverMatch) {
#ifdef _WIN32
  const Case cases[] = {
      {"\\\\server\\share", "server\\share\\a.png", false},
      {"\\cache", "cache\\a.png", false},
      {"cache", "\\cache\\a.png", false},
      {"C:\\cache", "C:cache\\a.png", false},
  };
#else
  const Case cases[] = {
      {"/cache", "cache/a.png", false},
      {"cache", "/cache/a.png", false},
  };
#endif
  for (const Case& c : cases) check(c);
}

}  // namespace
}  // namespace peloryx::util
