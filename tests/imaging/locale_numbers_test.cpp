// Numbers the system writes into files and settings carry a point whatever the user's locale.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comma_locale_util.h"
#include "imaging/layers/ielayer.h"
#include "platform/core/SysUtils.h"

TEST(LocaleNumbers, FloatToStrWritesWhatTheCLocaleWritesUnderACommaLocale) {
  // Mixes exact values, fractions that need rounding to 15 digits, and sizes written with an
  // exponent.
  const double values[] = {1.5, -0.25, 0.1, 1.0 / 3, 1e-7, 123456789012345678.0, 2.5e20, 3, 0, -1e300, 65535.99};
  std::vector<std::string> plain;
  for (double v : values) {
    char buf[64];
    // Has to run before the comma scope begins, since snprintf follows the current locale.
    std::snprintf(buf, sizeof buf, "%.15g", v);  // this thread is still in the C locale
    plain.push_back(buf);
  }
  TCommaLocaleScope comma;
  ASSERT_TRUE(comma.Active()) << "no locale with a decimal comma on this machine (scripts/setup makes de_DE.UTF-8)";
  for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(FloatToStr(values[i]), plain[i]);
  // A fixed text, so the check doesn't rest on snprintf alone.
  EXPECT_EQ(FloatToStr(1.5), "1.5");
}

TEST(LocaleNumbers, AnImageLayersSvgElementWritesPointsUnderACommaLocale) {
  TCommaLocaleScope comma;
  ASSERT_TRUE(comma.Active()) << "no locale with a decimal comma on this machine (scripts/setup makes de_DE.UTF-8)";
  TIEImageLayer l(nullptr, 3, 2);
  l.SetPosX(3);
  l.SetPosY(4);
  // Odd sizes put the centre on a half.
  l.SetWidth(31);
  l.SetHeight(21);
  l.SetRotate(30);
  l.SetTransparency(51);
  const std::string svg = l.AsSVG();
  // The centre is 3 + 31 / 2 = 18.5 and 4 + 21 / 2 = 14.5. The angle changes sign because SVG
  // turns clockwise.
  EXPECT_EQ(svg.rfind("<g transform=\"rotate(-30 18.5 14.5)\">", 0), 0u) << svg.substr(0, 80);
  // 51 / 255 = 0.2.
  EXPECT_NE(svg.find("opacity=\"0.2\""), std::string::npos);
}
