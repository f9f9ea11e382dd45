// Percent escapes and UTF-8 walking, shared by file URIs, the page's asset
// paths, upload names and saved-image names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/text.hpp"

namespace peloryx::util {
namespace {

TEST(PercentDecode, UriAndFormStylesTable) {
  struct Case {
    std::string input;
    std::string uri;   // PercentPlus::literal
    std::string form;  // PercentPlus::form
  };
  const Case cases[] = {
      {"My%20Song.mp3", "My Song.mp3", "My Song.mp3"},
      {"a+b", "a+b", "a b"},
      {"%2B", "+", "+"},
      {"%e2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%FF", "\xFF", "\xFF"},  // bytes, not text: callers decide about UTF-8
      {std::string("a%00b"), std::string("a\0b", 3), std::string("a\0b", 3)},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"a%4", "a%4", "a%4"},
      {"%zz", "%zz", "%zz"},
      {"%4g", "%4g", "%4g"},
      {"%%41", "%A", "%A"},
      {"%+A", "%+A", "\n"},
      {"%+G", "%+G", "% G"},
      {"%-A", "%-A", "%-A"},
      {"+%2", "+%2", " %2"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.uri) << c.input;
    EXPECT_EQ(percent_decode(c.input, PercentPlus::form), c.form) << c.input;
  }
}

TEST(ForEachCodePoint, ValidAndInvalidUtf8Table) {
  struct Step {
    char32_t value;
    std::string bytes;
    bool operator==(const Step&) const = default;
  };
  struct Case {
    std::string input;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"aZ", {{U'a', "a"}, {U'Z', "Z"}}},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       {{0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"}}},
      // Invalid sequences read as U+FFFD over their maximal subpart and
      // never swallow the next character or read past the end.
      {"\x80"
       "A",
       {{0xFFFD, "\x80"}, {U'A', "A"}}},
      {"\xE2\x82"
       "A",
       {{0xFFFD, "\xE2\x82"}, {U'A', "A"}}},
      {"A\xF0\x9F", {{U'A', "A"}, {0xFFFD, "\xF0\x9F"}}},
      {"\xC0\xAF", {{0xFFFD, "\xC0"}, {0xFFFD, "\xAF"}}},
      {"\xED\xA0\x80", {{0xFFFD, "\xED"}, {0xFFFD, "\xA0"}, {0xFFFD, "\x80"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<Step> seen;
    for_each_code_point(c.input, [&](char32_t value, std::string_view bytes) {
      seen.push_back({value, std::string(bytes)});
    });
    EXPECT_EQ(seen, c.steps) << c.input;
  }
}

}  // namespace
}  // namespace peloryx::util
