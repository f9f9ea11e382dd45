// The pairing picture as the page receives it, on either platform.
#include <gtest/gtest.h>

#include <string>

#include "sharing/qr_encoder.hpp"
#include "sharing/qr_svg.hpp"

namespace peloryx::sharing {
namespace {

const std::string kLink =
    "http://192.168.1.20:4242/?token=0123456789abcdef0123456789abcdef&pin=123456";

// libqrencode may cut the link into numeric and byte segments where the
// portable encoder keeps one byte segment, so the dots can differ; the
// symbol size and the drawing do not.
TEST(QrSvg, PairingLinkGivesAPictureOfTheSameSizeFromEitherEncoder) {
  const std::string svg = render_qr_svg(kLink);
  // 37 modules and the quiet zone at 5 px each.
  EXPECT_NE(svg.find("width=\"225\" height=\"225\" viewBox=\"0 0 225 225\""), std::string::npos)
      << svg.substr(0, 200);
  EXPECT_NE(svg.find("<path fill=\"#000000\" d=\"M20 20h35v5h-35z"), std::string::npos);
  const auto code = encode_qr(kLink);
  ASSERT_TRUE(code.has_value());
  const std::string portable = qr_svg_from_modules(*code);
  EXPECT_EQ(portable.substr(0, portable.find("<path")), svg.substr(0, svg.find("<path")));
}

TEST(QrSvg, TextTooLongForAnyVersionGivesNoPicture) {
  EXPECT_EQ(render_qr_svg(std::string(3000, 'x')), "");
}

}  // namespace
}  // namespace peloryx::sharing
