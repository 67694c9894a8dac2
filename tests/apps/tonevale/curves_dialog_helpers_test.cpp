// The curves dialog's drawing and sizing helpers on small fixtures.
#include <gtest/gtest.h>

#include "apps/tonevale/dialogs/curvesdialog.h"

namespace {

struct FitCase {
  const char* Name;
  int W, H, MaxW, MaxH, NewW, NewH;
};

class FitSizeTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitSizeTest, FitsKeepingTheAspectRatioAndNeverEnlarges) {
  const FitCase& c = GetParam();
  // Starting at -1 makes a size that FitSize never writes fail, even for the empty picture, whose
  // expected size is 0 by 0.
  int w = -1, h = -1;
  FitSize(c.W, c.H, c.MaxW, c.MaxH, w, h);
  EXPECT_EQ(w, c.NewW);
  EXPECT_EQ(h, c.NewH);
}

// The smaller of the two box ratios sets the scale: 300 by 200 in 100 by 50 gives 1/3 and 1/4, so
// 1/4 wins and the result is 75 by 50.
INSTANTIATE_TEST_SUITE_P(Sizes, FitSizeTest,
                         ::testing::Values(FitCase{"Empty", 0, 10, 100, 100, 0, 0},
                                           FitCase{"SmallerStays", 50, 40, 100, 100, 50, 40},
                                           FitCase{"WideByWidth", 200, 100, 100, 100, 100, 50},
                                           FitCase{"TallByHeight", 100, 200, 100, 100, 50, 100},
                                           FitCase{"WideButHeightLimits", 300, 200, 100, 50, 75, 50},
                                           FitCase{"TallButWidthLimits", 100, 300, 50, 200, 50, 150},
                                           FitCase{"EqualToTheBox", 100, 100, 100, 100, 100, 100}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CurvesHelpersTest, BlendColorsMovesTheSecondColourTowardsTheFirstInRoundedDown256ths) {
  EXPECT_EQ(BlendColors(12632256, clWhite, 30), TColor(0xECECEC));  // 255 + floor(-63 × 77 / 256)
  // Only the two upper bytes differ from white: 190 - 255 = -65, and floor(-65 × 77 / 256) = -20
  // gives 235, or EB.
  EXPECT_EQ(BlendColors(12500735, clWhite, 30), TColor(0xEBEBFF));
  EXPECT_EQ(BlendColors(clBlack, clWhite, 0), clWhite);
}

TEST(CurvesHelpersTest, PointInRadiusIncludesTheCircle) {
  // Distances of 3 and 4 against a radius of 5 give 9 + 16 = 25, so equality counts as inside; a
  // distance of 5 instead of 4 gives 34 and falls outside.
  EXPECT_TRUE(PointInRadius(0, 0, 3, 5, 4));
  EXPECT_FALSE(PointInRadius(0, 0, 3, 5, 5));
}

TEST(CurvesHelpersTest, DrawSmoothLineSharesTheColourBetweenTheTwoPixelsAcrossTheLine) {
  TBitmap B(10, 10, pf24bit);
  B.Canvas().Brush().SetColor(clWhite);
  B.Canvas().FillRect(TRect(0, 0, 10, 10));
  DrawSmoothLine(B, 0, 0, clBlack, 2, 4);  // to (4, 2): note the order
  EXPECT_EQ(B.GetPixelColor(0, 0), clBlack);
  EXPECT_EQ(B.GetPixelColor(0, 1), clWhite);
  EXPECT_EQ(B.GetPixelColor(1, 0), TColor(0x808080));  // half: 255 - 32640 / 256
  EXPECT_EQ(B.GetPixelColor(1, 1), TColor(0x808080));
  EXPECT_EQ(B.GetPixelColor(2, 1), clBlack);
  EXPECT_EQ(B.GetPixelColor(4, 2), clBlack);
  // This line rises from (0, 9) to (4, 8). Its first pair covers rows 9 and 10, and the bitmap
  // ends at row 9, so the whole pair is left out and (0, 9) stays white.
  DrawSmoothLine(B, 0, 9, clBlack, 8, 4);  // its first pair would leave the bitmap
  EXPECT_EQ(B.GetPixelColor(0, 9), clWhite);
  DrawSmoothLine(B, 2, 6, clBlack, 6, 7);  // horizontal: a pen line
  EXPECT_EQ(B.GetPixelColor(4, 6), clBlack);
  EXPECT_EQ(B.GetPixelColor(4, 7), clWhite);
}

}  // namespace
