/*
 * Checks the sharing server's standalone helpers one case at a time, with no server running. It
 * covers the names and content type given to a download, the cleaning of an upload name, and
 * reading a session token from a header, a cookie or a query string. It also covers the format of
 * generated PINs and tokens and the size attributes of the QR picture. The tables act as the
 * specification of each helper's edge cases.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sharing/qr_svg.hpp"
#include "sharing/file_names.hpp"
#include "sharing/secrets.hpp"
#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {
namespace {

// Each row gives a display name with its expected content type, ASCII fallback and percent-encoded
// UTF-8 name. On the first row, Ü and ï each become one underscore although each is two UTF-8
// bytes. The semicolon becomes an underscore too, and upper-case .PDF still maps to
// application/pdf.
TEST(DownloadNames, Table) {
  struct Case {
    std::string display;
    std::string type;
    std::string ascii;
    std::string encoded;
  };
  // Other rows: a name of only spaces gets a fixed ASCII fallback but keeps %20 in the encoded
  // form. Quotes and slashes become underscores, while CR, LF and DEL are dropped from both forms.
  const std::vector<Case> cases = {
      {"Ünïcode;name.PDF", "application/pdf", "_n_code_name.PDF", "%C3%9Cn%C3%AFcode%3Bname.PDF"},
      {"report.JPEG", "image/jpeg", "report.JPEG", "report.JPEG"},
      {"notes.markdown", "application/octet-stream", "notes.markdown", "notes.markdown"},
      {".md", "text/plain; charset=utf-8", ".md", ".md"},
      {"日本語", "application/octet-stream", "___", "%E6%97%A5%E6%9C%AC%E8%AA%9E"},
      {"   ", "application/octet-stream", "peloryx_download.bin", "%20%20%20"},
      {"a\"b/c\\d.zip", "application/zip", "a_b_c_d.zip", "a_b_c_d.zip"},
      {"x\r\ny\x7f.webp", "image/webp", "xy.webp", "xy.webp"},
      {"p.png", "image/png", "p.png", "p.png"},
  };
  for (const Case& c : cases) {
    const DownloadNames names = download_names(c.display);
    EXPECT_EQ(names.content_type, c.type) << c.display;
    EXPECT_EQ(names.ascii_name, c.ascii) << c.display;
    EXPECT_EQ(names.encoded_name, c.encoded) << c.display;
  }
}

// Invisible code points are removed whether sent raw or percent-encoded, and a name made only of
// them comes out empty. The last rows show that joiners are judged by their neighbours: a joiner
// stays between two emoji and a non-joiner between Arabic-script letters. Both are removed between
// Latin letters.
TEST(UploadNames, CharactersThatShowNothingAreRemoved) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"%E2%80%AEgnp.js", "gnp.js"},
      {"a\u202Ab\u202Bc\u202Cd\u202De.txt", "abcde.txt"},
      {"\u2066laporan\u2069\u2067x\u2068.pdf", "laporanx.pdf"},
      {"\u202E\u2066", ""},
      // Names that would look the same as "foto.jpg" on the shelf.
      {"fo\u200Bto.jpg", "foto.jpg"},
      {"%EF%BB%BFfoto.jpg", "foto.jpg"},
      {"foto\uFEFF.jpg", "foto.jpg"},
      {"a\u200Eb\u200Fc\u061Cd\u180Ee.txt", "abcde.txt"},
      {"\u200B\uFEFF\u200E", ""},
      {"\u200B.bashrc", "bashrc"},
      // Every other code point that shows nothing by itself: word joiner,
      // soft hyphen, Hangul filler, tag characters, a lone joiner, and the
      // rest of the default-ignorable ones.
      {"report%E2%81%A0.txt", "report.txt"},
      {"re\u00ADport\u3164.txt", "report.txt"},
      {"report\U000E0020\U000E0041\U000E007F.txt", "report.txt"},
      {"\u200Dreport\u200D.txt", "report.txt"},
      {"re\u200Cport.txt", "report.txt"},
      {"\u3164", ""},
      {"a\u034Fb\u115Fc\u17B4d\u180Be\u2065f\uFE0Fg\uFFA0h\uFFF0i\U0001BCA0j\U0001D173k"
       "\U000E0001l\U000E0100m\U000E0FFF.txt",
       "abcdefghijklm.txt"},
      // Right-to-left letters, accents and the joiners of emoji and scripts
      // that need them stay.
      {"\u05E9\u05DC\u05D5\u05DD\u200F.txt", "\u05E9\u05DC\u05D5\u05DD.txt"},
      {"caf\u00E9.png", "caf\u00E9.png"},
      {"\U0001F468\u200D\U0001F4BB.png", "\U0001F468\u200D\U0001F4BB.png"},
      {"\u2764\uFE0F\u200D\U0001F525.png", "\u2764\u200D\U0001F525.png"},
      {"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F.png",
       "\U0001F3F4.png"},
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0645.txt",
       "\u0645\u06CC\u200C\u062E\u0648\u0627\u0645.txt"},
  };
  for (const auto& [header, name] : cases) EXPECT_EQ(clean_upload_name(header), name) << header;
}

// Only "Bearer " or "bearer " is removed, and an all-capitals prefix stays in the token. Cookies
// and queries use their first match, and the query value is not percent-decoded. A bare "token"
// gives nullopt, while "token=" gives an empty string.
TEST(CredentialParsing, Table) {
  EXPECT_EQ(header_token("  Bearer  abc  "), "abc");
  EXPECT_EQ(header_token("bearer abc"), "abc");
  EXPECT_EQ(header_token("BEARER abc"), "BEARER abc");
  EXPECT_EQ(header_token("abc"), "abc");
  EXPECT_EQ(cookie_token("a=1; peloryx_session = t1 ; peloryx_session=t2"), "t1");
  EXPECT_EQ(cookie_token("a=1;b"), std::nullopt);
  EXPECT_EQ(query_token("a=1&token=x%41&token=y"), "x%41");
  EXPECT_EQ(query_token("tokens=1&token"), std::nullopt);
  EXPECT_EQ(query_token("token="), "");
  EXPECT_EQ(query_token(""), std::nullopt);
}

TEST(Secrets, PinAndTokenShapes) {
  std::set<std::string> tokens;
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(std::regex_match(generate_pin(), std::regex("[0-9]{6}")));
    const std::string token = generate_session_token();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    tokens.insert(token);
  }
  // All 200 tokens landed in the set, so none repeated.
  EXPECT_EQ(tokens.size(), 200u);
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  // Strings of different lengths must compare unequal.
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_TRUE(constant_time_equals("", ""));
}

TEST(QrSvg, SizeFollowsTheModuleCount) {
  const std::string svg = render_qr_svg("http://192.168.1.20:4242/?token=" + std::string(64, 'a'));
  std::smatch match;
  // The picture must be square, and its viewBox must match its pixel size.
  ASSERT_TRUE(std::regex_search(svg, match, std::regex("width=\"([0-9]+)\" height=\"([0-9]+)\"")));
  const int size = std::stoi(match[1]);
  EXPECT_EQ(match[1], match[2]);
  EXPECT_GE(size, 200);
  EXPECT_LT(size, 200 + 61 + 8);  // never more than one module per side past 200
  EXPECT_NE(svg.find("viewBox=\"0 0 " + match[1].str() + " " + match[1].str() + "\""),
            std::string::npos);
  EXPECT_NE(svg.find("shape-rendering=\"crispEdges\""), std::string::npos);
}

}  // namespace
}  // namespace peloryx::sharing
