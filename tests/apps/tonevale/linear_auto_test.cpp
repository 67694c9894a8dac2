/*
 * Checks two automatic corrections that stretch the used levels to 0..255: one gives each colour
 * channel its own range, the other applies one range to the three together. Both count pixels
 * inwards from each end until the clip share is reached and take that level as the bound. The
 * typed tests run the rules they share on both classes, and the later ones show where the two
 * differ. Alpha must come through unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "apps/tonevale/core/gmlinearauto.h"

namespace {

// 100 pixels on each grey level from 10 to 240, alpha 7.
TBitmap32 GreyRamp() {
  TBitmap32 b(100, 231);
  for (int y = 0; y < 231; ++y)
    for (int x = 0; x < 100; ++x) b.ScanLine(y)[x] = Color32(10 + y, 10 + y, 10 + y, 7);
  return b;
}

template <typename T>
class LinearAutoTest : public ::testing::Test {};
using Stretches = ::testing::Types<TgmLinearAutoLevel, TgmLinearAutoContrast>;
class StretchNames {
 public:
  // Gives the two type cases readable names in place of running numbers.
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, TgmLinearAutoLevel> ? "AutoLevel" : "AutoContrast";
  }
};
TYPED_TEST_SUITE(LinearAutoTest, Stretches, StretchNames);

TYPED_TEST(LinearAutoTest, GreyRampEndsMapToBlackAndWhiteWithDefaultClips) {
  TBitmap32 b = GreyRamp();
  // 0.1 percent of 23100 pixels is about 23, less than the 100 on each level, so the bounds are
  // the outermost levels, 10 and 240.
  TypeParam().Execute(&b);
  EXPECT_EQ(b.PixelS(0, 0), Color32(0, 0, 0, 7));
  EXPECT_EQ(b.PixelS(99, 230), Color32(255, 255, 255, 7));
  // Midway level 125: (125 - 10) / 230 * 255 = 127.5, halves to even.
  EXPECT_EQ(RedComponent(b.PixelS(0, 115)), 128);
}

TYPED_TEST(LinearAutoTest, FlatColourStaysUnchanged) {
  TBitmap32 b(5, 4);
  // Each channel has a single level, but the three levels differ. Neither a channel without width
  // nor the gap between channels may count as a range to stretch.
  b.Clear(Color32(40, 90, 200, 33));
  const TBitmap32 before = b;
  TypeParam().Execute(&b);
  EXPECT_EQ(b, before);
}

TYPED_TEST(LinearAutoTest, ZeroPercentagesLeaveThePictureUnchanged) {
  TBitmap32 b = GreyRamp();
  const TBitmap32 before = b;
  TypeParam s;
  // Clipping nothing does not mean stretching to the outermost used levels: this ramp starts at 10
  // and stays there.
  s.SetShadowsClipPercent(0);
  s.SetHighlightsClipPercent(0);
  s.Execute(&b);
  EXPECT_EQ(b, before);
}

TYPED_TEST(LinearAutoTest, AbsentOrEmptyBitmapIsIgnored) {
  TypeParam s;
  s.Execute(nullptr);
  TBitmap32 empty;
  s.Execute(&empty);
  EXPECT_TRUE(empty.Empty());
}

TYPED_TEST(LinearAutoTest, ClipPercentagesClampToTheirRange) {
  TypeParam s;
  EXPECT_FLOAT_EQ(s.ShadowsClipPercent(), 0.1f);
  EXPECT_FLOAT_EQ(s.HighlightsClipPercent(), 0.1f);
  s.SetShadowsClipPercent(15);
  EXPECT_FLOAT_EQ(s.ShadowsClipPercent(), 9.99f);
  s.SetShadowsClipPercent(-1);
  EXPECT_FLOAT_EQ(s.ShadowsClipPercent(), 0.0f);
  // NaN ends at the upper limit, not at 0 or the default.
  s.SetHighlightsClipPercent(std::nanf(""));
  EXPECT_FLOAT_EQ(s.HighlightsClipPercent(), 9.99f);
}

// Red spans 20..200, green and blue 0..255 (a colour cast in red); 1024 pixels, so the default
// clips take L = H = 1 pixel.
TBitmap32 RedCast() {
  TBitmap32 b(256, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x)
      b.ScanLine(y)[x] = Color32(uint8_t(20 + x * 180 / 255), uint8_t(x), uint8_t(255 - x), 200);
  return b;
}

TEST(LinearAutoLevelTest, StretchesEachChannelOnItsOwn) {
  TBitmap32 b = RedCast();
  const TBitmap32 before = b;
  TgmLinearAutoLevel().Execute(&b);
  EXPECT_EQ(RedComponent(b.PixelS(0, 0)), 0);
  EXPECT_EQ(RedComponent(b.PixelS(255, 0)), 255);
  for (int x = 0; x < 256; ++x) {
    // Green and blue already span 0..255, so their own stretch maps each level to itself.
    EXPECT_EQ(GreenComponent(b.PixelS(x, 0)), GreenComponent(before.PixelS(x, 0)));
    EXPECT_EQ(BlueComponent(b.PixelS(x, 0)), BlueComponent(before.PixelS(x, 0)));
    EXPECT_EQ(AlphaComponent(b.PixelS(x, 0)), 200);
  }
}

TEST(LinearAutoContrastTest, KeepsTheBalanceWhenAnyChannelSpansTheWholeRange) {
  TBitmap32 b = RedCast();
  const TBitmap32 before = b;
  // Green and blue reach both ends, so the common range is 0..255 and red keeps its 20..200.
  TgmLinearAutoContrast().Execute(&b);
  EXPECT_EQ(b, before);
}

TEST(LinearAutoContrastTest, UsesOneRangeForTheThreeChannels) {
  // Red 50..150, green 100..200, blue constant 120: one range 50..200 (L = H = 1 pixel).
  TBitmap32 b(1010, 1);
  // 1010 pixels over 101 levels put ten on each red and green level, well above the clip of one.
  for (int x = 0; x < 1010; ++x)
    b.ScanLine(0)[x] = Color32(uint8_t(50 + x % 101), uint8_t(100 + x % 101), 120);
  TgmLinearAutoContrast().Execute(&b);
  EXPECT_EQ(b.PixelS(0, 0), Color32(0, 85, 119));      // green (100 - 50) / 150 * 255 = 85
  EXPECT_EQ(b.PixelS(100, 0), Color32(170, 255, 119));  // red 150, green 200, blue 120 -> 119
}

TEST(LinearAutoLevelTest, ClipsOneThousandPixelsAtEachEndOfAMillion) {
  // L = H = 1000: the 999 pixels at 0 and the 999 at 255 fall short of it, so the bounds move in to
  // the levels 100 and 101 that hold the rest.
  TBitmap32 b(1000, 1000);
  TColor32* p = b.Bits();
  // Indexes 0 to 998 are black and 999001 to 999999 are white, 999 each. Between them even indexes
  // get 100 and odd ones 101, which is why pixels 1000 and 1001 are read below.
  for (int i = 0; i < 1000000; ++i) p[i] = Color32(i < 999 ? 0 : (i >= 999001 ? 255 : 100 + (i & 1)), 0, 0);
  TgmLinearAutoLevel().Execute(&b);
  EXPECT_EQ(RedComponent(b.Bits()[0]), 0);
  EXPECT_EQ(RedComponent(b.Bits()[1000]), 0);     // level 100 = low bound
  EXPECT_EQ(RedComponent(b.Bits()[1001]), 255);   // level 101 = high bound
  EXPECT_EQ(RedComponent(b.Bits()[999999]), 255);
}

}  // namespace
