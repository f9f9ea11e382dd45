// Canonical composition against the Unicode Character Database's own
// conformance file for the database the build read.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "util/text.hpp"
#include "util/unicode_nfc.hpp"

namespace peloryx::util {
namespace {

// Builds UTF-8 text from a column of space-separated hex code points, parsing each with base 16
// and appending it with append_utf8.
std::string utf8(const std::string& hex_code_points) {
  std::istringstream in(hex_code_points);
  std::string out;
  std::string item;
  while (in >> item) append_utf8(out, static_cast<char32_t>(std::stoul(item, nullptr, 16)));
  return out;
}

// Writes each code point as upper-case hex followed by a space, so failure messages match the
// file's column notation and the next word can follow directly.
std::string hex(const std::string& text) {
  std::ostringstream out;
  for_each_code_point(text, [&](char32_t cp, std::string_view) {
    out << std::hex << std::uppercase << static_cast<uint32_t>(cp) << ' ';
  });
  return out.str();
}

// Every line of NormalizationTest.txt: c2 is the NFC of c1, c2 and c3, and
// c4 that of c4 and c5; every code point the file does not list in its
// first part is its own NFC.
TEST(UnicodeNfc, FollowsTheConformanceFileOfTheUnicodeDatabase) {
  // Reads the whole decompressed conformance file through a bzcat pipe before parsing; a failed
  // popen stops the test.
  const std::string command = std::string("bzcat ") + PELORYX_NORMALIZATION_TEST;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe) << command;
  std::string contents;
  char chunk[1 << 16];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
    contents.append(chunk, n);
  }
  std::istringstream lines(contents);
  std::string line;
  std::string part;
  // Has one flag per code point from 0 to 0x10FFFF, set for each single code point that Part 1
  // lists.
  std::vector<bool> listed(0x110000, false);
  int rows = 0;
  int wrong = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("@Part", 0) == 0) {
      // Keeps the "@PartN" prefix so that only Part 1 rows mark listed code points.
      part = line.substr(0, 6);
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> columns;
    // Drops the trailing '#' comment, then splits the rest on ';'.
    std::istringstream fields(line.substr(0, line.find('#')));
    for (std::string field; std::getline(fields, field, ';');) columns.push_back(field);
    ASSERT_GE(columns.size(), 5u) << line;
    std::vector<std::string> c;
    for (int i = 0; i < 5; ++i) c.push_back(utf8(columns[i]));
    if (part == "@Part1") listed[code_point_at(c[0], 0).value] = true;
    const std::pair<const std::string*, const std::string*> checks[] = {
        {&c[0], &c[1]}, {&c[1], &c[1]}, {&c[2], &c[1]}, {&c[3], &c[3]}, {&c[4], &c[3]}};
    for (const auto& [source, expected] : checks) {
      const std::string got = to_nfc(*source);
      // Counts every mismatch but reports only the first ten.
      if (got != *expected && ++wrong <= 10) {
        ADD_FAILURE() << "NFC of " << hex(*source) << "gave " << hex(got) << "not "
                      << hex(*expected);
      }
    }
    ++rows;
  }
  // Stops a missing or truncated file from passing with no checks.
  ASSERT_GT(rows, 10000);
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Skips listed code points and surrogates, which are not scalar values.
    if (listed[cp] || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
    std::string text;
    append_utf8(text, cp);
    if (to_nfc(text) != text && ++wrong <= 10) ADD_FAILURE() << "U+" << hex(text) << "changed";
  }
  EXPECT_EQ(wrong, 0);
}

TEST(UnicodeNfc, InvalidBytesReadAsReplacementCharacters) {
  // 0xFF becomes U+FFFD (EF BF BD), and "e" with U+0301 composes to U+00E9 (C3 A9).
  EXPECT_EQ(to_nfc("a\xFF"
                   "e\xCC\x81"),
            "a\xEF\xBF\xBD\xC3\xA9");
}

}  // namespace
}  // namespace peloryx::util
