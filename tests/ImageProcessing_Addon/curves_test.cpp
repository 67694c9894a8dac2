/*
 * Tests the curve code from the bottom up: the spline through given points, the sixteen preset
 * curves with the two blends, the 256-entry tables made from them, and the application of such
 * curves to a bitmap. Curve functions work in floating point and may leave 0..255; BuildCurveTable
 * is where values are rounded and limited to bytes. The expected numbers pin exact results, so a
 * change in rounding or in the order of curves shows here.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/becurves.h"
#include "engine_test_util.h"

using namespace fetest;

// The slope is (60 - 10) / 100 = 0.5, so 50 gives 10 + 25 = 35. The last record keeps its point's
// input, 100, in c4.
TEST(Spline, TwoPointsGiveTheStraightLine) {
  TRGBCurves_DSplinevector s;
  RGBCurves_CalcSpline(s, {{0, 10}, {100, 60}});
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(RGBCurves_SplineValue(s, 50), 35);
  EXPECT_DOUBLE_EQ(RGBCurves_SplineValue(s, 25), 22.5);
  EXPECT_DOUBLE_EQ(RGBCurves_SplineValue(s, -5), 10);   // flat outside
  EXPECT_DOUBLE_EQ(RGBCurves_SplineValue(s, 300), 60);
  EXPECT_EQ(s[1].c1, 0);
  EXPECT_EQ(s[1].c4, 100);
}

// A single point yields one zeroed record rather than a constant 7. An empty list clears the
// records left from the call before, and evaluating the empty spline gives 0.
TEST(Spline, FewerThanTwoPointsGiveZeroRecords) {
  TRGBCurves_DSplinevector s;
  RGBCurves_CalcSpline(s, {{5, 7}});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].c0, 0);
  EXPECT_EQ(s[0].c4, 0);
  RGBCurves_CalcSpline(s, {});
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(RGBCurves_SplineValue(s, 3), 0);
}

// Two equal inputs would make an interval of width zero. The check has to come before s is
// written, because the earlier straight line must survive both refusals and still take 100 to 100.
TEST(Spline, InputsNotStrictlyIncreasingAreRefusedAndLeaveTheSpline) {
  TRGBCurves_DSplinevector s;
  RGBCurves_CalcSpline(s, {{0, 0}, {255, 255}});
  EXPECT_THROW(RGBCurves_CalcSpline(s, {{0, 0}, {50, 10}, {50, 20}, {255, 255}}), EIEException);
  EXPECT_THROW(RGBCurves_CalcSpline(s, {{0, 0}, {60, 10}, {50, 20}}), EIEException);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_DOUBLE_EQ(RGBCurves_SplineValue(s, 100), 100);
}

// Inputs beyond the range take the end values instead of extending the curve.
TEST(PresetCurves, EveryCurveKeepsTheEnds) {
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(BECurveValue(k, 0), 0) << k;
    EXPECT_EQ(BECurveValue(k, 255), 255) << k;
    EXPECT_EQ(BECurveValue(k, -20), 0) << k;
    EXPECT_EQ(BECurveValue(k, 300), 255) << k;
  }
}

TEST(PresetCurves, ControlPointsAreMetAndBlendsMatchTheTables) {
  EXPECT_FLOAT_EQ(BECurveValue(13, 136), 10);
  EXPECT_FLOAT_EQ(BECurveValue(14, 220), 192);
  EXPECT_NEAR(BECurveValue(11, 30), 72.499, 0.001);
  EXPECT_NEAR(BECurveValue(12, 30), 99.955, 0.001);
  EXPECT_NEAR(SmartFlashCurve(30), 80.186, 0.001);
  EXPECT_NEAR(FillLightCurve(30), 90.345, 0.001);
  // The tables hold rounded values: 80.186 becomes 80 and 90.345 becomes 90.
  uint8_t sf[256], fl[256];
  BuildCurveTable(sf, SmartFlashCurve);
  BuildCurveTable(fl, FillLightCurve);
  EXPECT_EQ(sf[30], 80);
  EXPECT_EQ(fl[30], 90);
}

TEST(PresetCurves, OvershootsAreClampedInTheTables) {
  EXPECT_NEAR(BECurveValue(12, 192), 262.6, 0.1);
  EXPECT_NEAR(BECurveValue(13, 64), -3.7, 0.1);
  uint8_t t12[256], t13[256];
  BuildCurveTable(t12, BECurve<12>);
  BuildCurveTable(t13, BECurve<13>);
  EXPECT_EQ(t12[192], 255);
  EXPECT_EQ(t13[64], 0);
  uint8_t t[256];
  BuildCurveTable(t, [](float) { return 255.6f; });
  EXPECT_EQ(t[0], 255);
  BuildCurveTable(t, [](float) { return -0.6f; });
  EXPECT_EQ(t[0], 0);
  // 2.5 goes down to 2 and 3.5 up to 4, where rounding halves up would turn the first into 3.
  BuildCurveTable(t, [](float x) { return x + 0.5f; });  // halves to even
  EXPECT_EQ(t[2], 2);
  EXPECT_EQ(t[3], 4);
}

// The third function belongs to blue and the last is the master. Order matters: blue 90 gives 255
// - (90 + 10) = 155, while the master first would give 175. A null function leaves its channel to
// the master alone.
TEST(ApplyCurveTables, MasterAfterChannelCurvesAndAlphaUntouched) {
  auto b = Make(4, 3, ie32RGB, [](int x, int y) { return Rgb(30, 60 + x, 90 + y); });
  auto before = Clone(*b);
  ApplyCurveTables(b.get(), TRect(1, 1, 2, 2), nullptr, nullptr, [](float x) { return x + 10; },
                   [](float x) { return 255 - x; });
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const TRGBA o = before->GetPixels_ie32RGB(x, y), n = b->GetPixels_ie32RGB(x, y);
      const bool in = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(n.a, o.a);
      EXPECT_EQ(n.b, in ? 255 - (o.b + 10) : o.b);
      EXPECT_EQ(n.g, in ? 255 - o.g : o.g);
      EXPECT_EQ(n.r, in ? 255 - o.r : o.r);
    }
}

// The oversized rectangle is clipped to the picture. The gray 20 becomes 21 through the third
// function; the second, which returns 0, must have no effect.
TEST(ApplyCurveTables, GrayUsesTheBlueCurveAndOtherFormatsAreLeft) {
  auto g = Make(3, 1, ie8g, [](int x, int) { return Rgb(0, 0, 10 * x); });
  ApplyCurveTables(g.get(), TRect(-5, -5, 99, 99), nullptr, [](float) { return 0.0f; },
                   [](float x) { return x + 1; }, nullptr);
  EXPECT_EQ(g->GetPixels_ie8(2, 0), 21);
  TIEBitmap deep(2, 2, ie48RGB);
  deep.Fill(1000.0);
  const TRGB48 before = deep.GetPixels_ie48RGB(1, 1);
  // The master would blacken the picture if 48-bit pixels were processed.
  ApplyCurveTables(&deep, TRect(0, 0, 1, 1), nullptr, nullptr, nullptr, [](float) { return 0.0f; });
  EXPECT_EQ(deep.GetPixels_ie48RGB(1, 1), before);
  auto p = Photo(5, 5);
  auto q = Clone(*p);
  ApplyCurveTables(p.get(), TRect(0, 0, 4, 4), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Bytes(*p), Bytes(*q));
}
