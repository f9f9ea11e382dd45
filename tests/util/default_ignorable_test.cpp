// The default-ignorable code points against the Unicode Character Database
// the build read, and the text that is left once they are dropped.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <vector>

#include "util/default_ignorable.hpp"

namespace peloryx::util {
namespace {

// Read here on its own, so that a line the build's reading missed shows.
TEST(DefaultIgnorable, EveryCodePointFollowsTheUnicodeDatabase) {
  std::ifstream file(PELORYX_DERIVED_CORE);
  ASSERT_TRUE(file) << PELORYX_DERIVED_CORE;
  std::vector<bool> listed(0x110000, false);
  const std::regex row(R"(^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*Default_Ignorable_Code_Point\b)");
  std::string line;
  int rows = 0;
  while (std::getline(file, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    const unsigned long first = std::stoul(match[1], nullptr, 16);
    const unsigned long last = match[2].matched ? std::stoul(match[2], nullptr, 16) : first;
    for (unsigned long cp = first; cp <= last; ++cp) listed[cp] = true;
    ++rows;
  }
  ASSERT_GT(rows, 0);
  int wrong = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (is_default_ignorable(cp) != listed[cp] && ++wrong <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(cp) << " listed " << listed[cp];
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(DefaultIgnorable, JoinersStayOnlyBetweenVisibleCharactersOutsideAscii) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\u200Db", "ab"},
      {"\u200Dx", "x"},
      {"x\u200C", "x"},
      {"\u200D", ""},
      {"\u0645\u06CC\u200C\u062E", "\u0645\u06CC\u200C\u062E"},
      {"\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937"},
      // The emoji's variation selector goes; the joiner it stood beside
      // still joins the two pictures.
      {"\u2764\uFE0F\u200D\U0001F525", "\u2764\u200D\U0001F525"},
      {"\U0001F468\u200D\u200D\U0001F4BB", "\U0001F468\u200D\U0001F4BB"},
      {"\U0001F468\u200D a", "\U0001F468 a"},
      {"\U0001F468\u200D\u00A0\U0001F4BB", "\U0001F468\u00A0\U0001F4BB"},
  };
  for (const auto& [text, left] : cases) EXPECT_EQ(drop_default_ignorables(text), left) << text;
}

}  // namespace
}  // namespace peloryx::util
