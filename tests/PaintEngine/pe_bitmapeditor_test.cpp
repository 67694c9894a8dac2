/*
 * Checks the blending and colour arithmetic of TpeBitmapEditor against formulas written out in the
 * tests, and the selection rectangle it reads from an attached view. Blendchannel is the
 * reference: the lookup table and the direct blend of a pixel have to give the same bytes for each
 * channel mode. A weight belongs to the background, so 0 gives the pure result of the mode and 255
 * leaves the background as it was. Pixels are stored blue first, and the last channel index passed
 * to a blend decides how many channels change.
 */
#include <gtest/gtest.h>

#include <string>

#include "PaintEngine/pe_bitmapeditor.h"
#include "imaging/view_probe_util.h"

namespace {

// Modes whose result depends on one channel at a time. blmColorize is left out because it needs
// the gray value of the whole pixel, which a table over one background and one foreground byte
// cannot hold.
const Tbeblendmode kChannelModes[] = {blmnormal,   blmaverage, blmoverlay,   blmhardlight,
                                      blmmultiply, blmscreen,  blmdifference};

std::string ModeName(Tbeblendmode m) {
  // Indexed by the enum value, so the order has to follow Tbeblendmode. The order of kChannelModes
  // has no bearing on it.
  static const char* names[] = {"normal",   "average", "Colorize", "overlay", "hardlight",
                                "multiply", "screen",  "difference", "redeye"};
  return names[m];
}

class BlendModeTest : public ::testing::TestWithParam<Tbeblendmode> {};

}  // namespace

TEST_P(BlendModeTest, TableEqualsTheChannelBlendOnEveryPair) {
  TpeBitmapEditor be;
  for (uint8_t w : {uint8_t(0), uint8_t(77), uint8_t(255)}) {
    // The table holds one weight and one mode, so it is rebuilt before each pass over the 65536
    // pairs. Its first index is the background.
    be.CalcBlendLUT(w, GetParam());
    for (int b = 0; b < 256; ++b)
      for (int f = 0; f < 256; ++f)
        ASSERT_EQ(be.BlendLut()[b][f], Blendchannel(uint8_t(b), uint8_t(f), w, GetParam())) << b << " " << f;
  }
}

TEST_P(BlendModeTest, FullWeightKeepsTheBackground) {
  for (int b = 0; b < 256; b += 5)
    for (int f = 0; f < 256; f += 7) ASSERT_EQ(Blendchannel(uint8_t(b), uint8_t(f), 255, GetParam()), b);
}

TEST_P(BlendModeTest, TableAndDirectPathsAgree) {
  TpeBitmapEditor be;
  // Built for weight 40 alone. The loop then asks for 40, which the table can answer, and for 41,
  // which it cannot, and both must match the reference.
  be.CalcBlendLUT(40, GetParam());
  for (uint8_t w : {uint8_t(40), uint8_t(41)}) {
    uint8_t row[3] = {10, 128, 250};
    uint8_t* rows[1] = {row};
    const TbeBGRAbytearray src{200, 3, 99, 0};
    be.BlendDirect(rows, 0, 0, src, 2, w, GetParam());
    // row has been overwritten by now, so the old background values are spelled out again.
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(row[c], Blendchannel(uint8_t(c == 0 ? 10 : c == 1 ? 128 : 250), src[size_t(c)], w, GetParam()));
  }
}

INSTANTIATE_TEST_SUITE_P(ChannelModes, BlendModeTest, ::testing::ValuesIn(kChannelModes),
                         [](const auto& info) { return ModeName(info.param); });

TEST(BlendChannel, ModeResultsAtWeightZero) {
  // Both orders of 10 and 200 give 190, so the difference is absolute and does not wrap in a byte.
  EXPECT_EQ(Blendchannel(200, 10, 0, blmdifference), 190);
  EXPECT_EQ(Blendchannel(10, 200, 0, blmdifference), 190);
  EXPECT_EQ(Blendchannel(37, 255, 0, blmscreen), 255);
  EXPECT_EQ(Blendchannel(100, 50, 0, blmnormal), 50);
  EXPECT_EQ(Blendchannel(100, 51, 0, blmaverage), 75);
  EXPECT_EQ(Blendchannel(100, 51, 0, blmmultiply), 100 * 51 / 255);
  // Overlay evaluated left to right: (B^2 + 2FB - (2F x B^2) div 255) div 255.
  EXPECT_EQ(Blendchannel(100, 200, 0, blmoverlay), (10000 + 40000 - 2 * 200 * 10000 / 255) / 255);
  // M = 20000 / 255 = 78 after truncation, and the result is (200 * 222 + 55 * 78) / 255 = 190.
  // Rounding M or the quotient would give another byte.
  const int M = 100 * 200 / 255;
  EXPECT_EQ(Blendchannel(100, 200, 0, blmhardlight), (200 * (200 + 100 - M) + 55 * M) / 255);
  // Weighted: (w B + (255 - w) R) / 255.
  EXPECT_EQ(Blendchannel(100, 200, 51, blmnormal), (51 * 100 + 204 * 200) / 255);
}

TEST(BlendPixel, ColorizeUsesTheBackgroundsGrayAndKeepsHigherChannels) {
  TpeBitmapEditor be;
  const TbeBGRAbytearray back{100, 150, 200, 77}, fore{0, 128, 255, 9};
  const int g = TpeBitmapEditor::GetGrayValue(back, BEColorizeGrayConsts, 2);
  // Single-precision weights: 150 x 0.55f lies just above 82.5.
  EXPECT_EQ(g, 10 + 83 + 70);
  const TbeBGRAbytearray r = be.Blendpixel(back, fore, 0, blmColorize, 2);
  for (int c = 0; c < 3; ++c) {
    // For the first channel F = 0, so M = 0 and the result is 163 * 163 / 255 = 104: the gray of
    // the background shows through a foreground of 0.
    const int F = fore[size_t(c)], M = F * g / 255;
    EXPECT_EQ(r[size_t(c)], (g * (F + g - M) + (255 - g) * M) / 255);
  }
  EXPECT_EQ(r[3], 77);
  EXPECT_EQ(be.Blendpixel(back, fore, 255, blmColorize, 2), back);
  // Last channel 0 blends the first byte alone: |100 - 0| is 100 again, and the others stay
  // although their foreground is not 0.
  const TbeBGRAbytearray one = be.Blendpixel(back, fore, 0, blmdifference, 0);
  EXPECT_EQ(one, (TbeBGRAbytearray{100, 150, 200, 77}));
}

TEST(GrayValue, OtherModesGiveTheMiddleGray) {
  TpeBitmapEditor be;
  const TbeBGRAbytearray p{10, 20, 30, 0};
  EXPECT_EQ(be.GetGrayValue(blmnormal, p, 2), 127);
  EXPECT_EQ(be.GetGrayValue(blmscreen, p, 2), 127);
  // Each product is rounded before the sum is taken, so the result can differ from rounding the
  // total once.
  EXPECT_EQ(be.GetGrayValue(blmColorize, p, 2), Round(1.0) + Round(11.0) + Round(10.5));
  uint8_t row[6] = {0, 0, 0, 10, 20, 30};
  uint8_t* rows[1] = {row};
  // The row form takes a byte offset, so 3 is the second pixel of the row.
  EXPECT_EQ(be.GetGrayValue(blmColorize, rows, 3, 0, 2), be.GetGrayValue(blmColorize, p, 2));
}

TEST(GrayValue, RedEyeWeightsFollowTheEyeColourPerEditor) {
  TpeBitmapEditor a, b;
  a.SetRedEyeGrayConsts(RGB(0, 10, 0));  // red and blue 0: q = 0, the second set
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(a.RedEyeGrayConsts()[i], RedEyeGrayConstsB[i]);
  // The weights belong to the editor, so changing them in a must leave b with the first set.
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(b.RedEyeGrayConsts()[i], RedEyeGrayConstsA[i]);
  a.SetRedEyeGrayConsts(RGB(100, 0, 100));  // q = 0.5
  // At q = 0.5 each weight lies halfway between the two sets.
  EXPECT_NEAR(a.RedEyeGrayConsts()[0], (0.33 + 0.36) / 2, 1e-6);
  EXPECT_NEAR(a.RedEyeGrayConsts()[1], (0.56 + 0.52) / 2, 1e-6);
}

TEST(ColourHelpers, HlsLuminanceAndPixelFormats) {
  float h, l, s;
  rgb2hls(1, 0, 0, h, l, s);
  EXPECT_FLOAT_EQ(h, 0);
  EXPECT_FLOAT_EQ(l, 0.5f);
  EXPECT_FLOAT_EQ(s, 1);
  rgb2hls(0, 0, 1, h, l, s);
  EXPECT_FLOAT_EQ(h, 240);
  rgb2hls(0.5f, 0.5f, 0.5f, h, l, s);
  EXPECT_FLOAT_EQ(s, 0);
  // The raw hue here is -30 degrees, which has to wrap to 330.
  rgb2hls(1, 0, 0.5f, h, l, s);
  EXPECT_FLOAT_EQ(h, 330);
  int lum;
  RGBtoLum(100, 200, 50, lum);
  EXPECT_EQ(lum, 155);
  int r, g, b;
  // The factor is new over old luminance, 2 / 1, and each channel is capped: 200 becomes 400 and
  // then 255.
  LumRGBToLumRGB(100, 200, 50, 0, 2, r, g, b);  // old luminance 0 counts as 1
  EXPECT_EQ(r, 200);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 100);
  EXPECT_EQ(BE_Getpixelformat(ie8p), bepf8);
  EXPECT_EQ(BE_Getpixelformat(ie24RGB), bepf24);
  EXPECT_EQ(BE_Getpixelformat(ie8g), bepfother);
  EXPECT_EQ(BE_Getpixelformat(ie32f), bepfother);
  EXPECT_EQ(BGRAtoColor({1, 2, 3, 4}), RGB(3, 2, 1));
  // The fourth byte is inverted as well, 10 to 245, whereas AmplifyBGRA below keeps its 7.
  EXPECT_EQ(InvertedBGRA({0, 1, 255, 10}), (TbeBGRAbytearray{255, 254, 0, 245}));
  EXPECT_EQ(AmplifyBGRA({100, 200, 200, 7}), (TbeBGRAbytearray{67, 255, 255, 7}));
}

TEST(MaskRect, ReadsTheSelectionOfTheAttachedView) {
  viewtest::TProbeView view(20, 10);
  TpeBitmapEditor be;
  be.SetAttachedDuvarEz(&view);
  int32_t x1, y1, x2, y2;
  TIEMask* mask = nullptr;
  EXPECT_FALSE(be.GetMaskRect(x1, y1, x2, y2, mask));
  // Without a selection the result is false, yet the rectangle is still filled with the whole
  // view. Right and bottom are exclusive here.
  EXPECT_EQ(TRect(x1, y1, x2, y2), TRect(0, 0, 20, 10));
  view.fSelectionMask->AllocateBits(20, 10, 8);
  // SetRectangle takes inclusive corners, so 7 and 5 come back as 8 and 6 from GetMaskRect.
  view.fSelectionMask->SetRectangle(3, 2, 7, 5, 255);
  view.fSel = true;
  EXPECT_TRUE(be.GetMaskRect(x1, y1, x2, y2, mask));
  // The returned mask is the view's own object and not a copy, so the caller must not delete it.
  EXPECT_EQ(mask, view.fSelectionMask.get());
  EXPECT_EQ(TRect(x1, y1, x2, y2), TRect(3, 2, 8, 6));
  be.SetAttachedDuvarEz(nullptr);
}
