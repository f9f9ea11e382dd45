// The portable encoder drawn module for module against libqrencode's
// byte-mode symbols, which the Linux build shows.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

#include "sharing/qr_encoder.hpp"

namespace peloryx::sharing {
namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

struct Reference {
  QrMatrix matrix;
  int mask = -1;
};

Reference reference(const std::string& text) {
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  Reference ref;
  if (!code) return ref;
  const int n = code->width;
  ref.matrix.size = n;
  for (int i = 0; i < n * n; ++i) ref.matrix.modules.push_back(code->data[i] & 1);
  // The mask it chose, from the format bits beside the top left finder.
  int bits = 0;
  auto take = [&](int i, int x, int y) { bits |= (ref.matrix.dark(x, y) ? 1 : 0) << i; };
  for (int i = 0; i <= 5; ++i) take(i, 8, i);
  take(6, 8, 7);
  take(7, 8, 8);
  take(8, 7, 8);
  for (int i = 9; i < 15; ++i) take(i, 14 - i, 8);
  ref.mask = ((bits ^ 0x5412) >> 10) & 7;
  return ref;
}

// Text of `length` bytes: mixed ASCII, or two-byte UTF-8 letters.
std::string filler(size_t length, bool utf8) {
  const std::string unit = utf8 ? "\xC3\xA9" : "Peloryx-0123:/?x=";
  std::string text;
  while (text.size() < length) text += unit;
  text.resize(length);
  return text;
}

void expect_same(const std::string& text, int* chosen_alike) {
  const Reference ref = reference(text);
  ASSERT_GT(ref.matrix.size, 0) << text.size() << " bytes";
  const auto forced = encode_qr(text, ref.mask);
  ASSERT_TRUE(forced.has_value()) << text.size() << " bytes";
  ASSERT_EQ(forced->size, ref.matrix.size) << text.size() << " bytes";
  EXPECT_EQ(forced->modules, ref.matrix.modules) << text.size() << " bytes, mask " << ref.mask;
  const auto chosen = encode_qr(text);
  if (chosen && chosen->modules == ref.matrix.modules) ++*chosen_alike;
}

TEST(QrEncoder, MatchesLibqrencodeModuleForModule) {
  const std::vector<std::string> named = {
      "a",
      "http://192.168.1.20:4242/?token=0123456789abcdef0123456789abcdef&pin=123456",
      "http://10.0.0.5:4242/?token=ffffffffffffffffffffffffffffffff&pin=000000",
      "Salin ke ponsel \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
  };
  int alike = 0;
  int total = 0;
  for (const std::string& text : named) {
    expect_same(text, &alike);
    ++total;
  }
  // Every length across versions 1 to 11, then some up to version 40.
  for (size_t length = 1; length <= 320; ++length) {
    expect_same(filler(length, length % 3 == 0), &alike);
    ++total;
  }
  for (size_t length : {500u, 1000u, 1500u, 2000u, 2331u}) {
    expect_same(filler(length, false), &alike);
    ++total;
  }
  // The mask choice follows the same penalty rules.
  EXPECT_EQ(alike, total);
}

TEST(QrEncoder, SizeFollowsTheSmallestVersionThatHoldsTheText) {
  struct Case {
    size_t length;
    int size;  // 0: does not fit
  };
  const Case cases[] = {{1, 21},   {14, 21},  {15, 25},  {26, 25},    {27, 29}, {106, 41},
                        {107, 45}, {180, 53}, {181, 57}, {2331, 177}, {2332, 0}};
  for (const Case& c : cases) {
    const auto code = encode_qr(filler(c.length, false));
    EXPECT_EQ(code ? code->size : 0, c.size) << c.length << " bytes";
  }
}

}  // namespace
}  // namespace peloryx::sharing
