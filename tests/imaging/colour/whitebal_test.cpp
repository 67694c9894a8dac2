// White balance, gain and offset, histogram matching, magic-wand recolouring, colourising and tiling:
// values worked out from their formulas on small fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iewhitebal.h"
#include "platform/core/SysUtils.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// The default picture is 3 by 2, so a test that reads (2, 1) checks the last pixel of the last
// row.
std::unique_ptr<TIEBitmap> Solid(TRGB c, int w = 3, int h = 2) {
  return Make24(w, h, [&](int, int) { return c; });
}

}  // namespace

TEST(WhiteBalanceCoef, ScalesEachChannelThroughItsTable) {
  struct Case {
    double r, g, b;
    TRGB in, out;
  };
  // 255 * 0.5 = 127.5 is expected as 127, so results are cut off, not rounded, and 200 * 2 = 400
  // is held at 255.
  for (const Case& c : {Case{1, 1, 1, Rgb(10, 128, 255), Rgb(10, 128, 255)},
                        Case{0.5, 1, 1, Rgb(255, 7, 9), Rgb(127, 7, 9)},
                        Case{1, 2, 1, Rgb(1, 200, 3), Rgb(1, 255, 3)},
                        Case{1, 1, 2, Rgb(1, 2, 100), Rgb(1, 2, 200)}}) {
    TProcOn t(Solid(c.in));
    t.p->WhiteBalance_coef(c.r, c.g, c.b);
    EXPECT_EQ(t.At(2, 1), c.out) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(WhiteBalanceCoef, NotANumberFactorGivesZeroNotACrash) {
  TProcOn t(Solid(Rgb(10, 20, 30)));
  // Only red gets the NaN factor, so green and blue must come through their factor of 1 unchanged
  // while red falls to 0.
  t.p->WhiteBalance_coef(NAN, 1, 1);
  EXPECT_EQ(t.At(), Rgb(0, 20, 30));
}

TEST(WhiteBalanceGrayWorld, RaisesEachMeanToTheLargestMean) {
  // Means blue 50, green 100, red 100: coefficients 2, 1, 1.
  TProcOn t(Make24(2, 1, [](int x, int) { return x == 0 ? Rgb(100, 100, 40) : Rgb(100, 100, 60); }));
  t.p->WhiteBalance_GrayWorld();
  // Blue doubles from 40 to 80 here and from 60 to 120 in the next pixel, while red and green
  // already have the largest mean and keep their values.
  EXPECT_EQ(t.At(0), Rgb(100, 100, 80));
  EXPECT_EQ(t.At(1), Rgb(100, 100, 120));
}

TEST(WhiteBalanceAutoWhite, HueBandsAreIncludedAtTheirBounds) {
  // The accepted hues form three bands, 0.01 to 0.04, 0.35 to 0.5 and 0.57 to 0.59; the list below
  // steps just past each of these bounds.
  for (double h : {0.01, 0.04, 0.35, 0.5, 0.57, 0.59}) EXPECT_TRUE(ToRemove(h)) << h;
  for (double h : {0.0, 0.009, 0.041, 0.34, 0.51, 0.56, 0.591, 0.9}) EXPECT_FALSE(ToRemove(h)) << h;
}

TEST(WhiteBalanceAutoWhite, WithoutANearWhitePixelThePictureStays) {
  TProcOn t(Make24(4, 3, [](int x, int y) { return Rgb(40 * x, 30 * y, 90); }));
  const auto before = Pixels(*t.b);
  // Starting from zeros shows that the 255s are written by the call. As the mean white they give
  // coefficients of 255 / 255 = 1, which is why the balance below leaves the pixels alone.
  std::array<double, 3> wavg{};
  IEGetAverageWhites(t.b.get(), wavg);
  EXPECT_EQ(wavg, (std::array<double, 3>{255, 255, 255}));
  t.p->WhiteBalance_AutoWhite();
  EXPECT_EQ(Pixels(*t.b), before);
}

TEST(WhiteBalanceAutoWhite, ScalesTheMeanNearWhiteToWhite) {
  // Only (240, 240, 240) is light and unsaturated; every coefficient is 255 / 240 = 1.0625.
  TProcOn t(Make24(2, 1, [](int x, int) { return x == 0 ? Gray(240) : Rgb(20, 10, 16); }));
  t.p->WhiteBalance_AutoWhite();
  EXPECT_EQ(t.At(0), Gray(255));
  // The dark pixel is scaled by the same 1.0625 and cut off: 20 becomes 21.25 and then 21, 10
  // becomes 10.625 and then 10, 16 becomes exactly 17.
  EXPECT_EQ(t.At(1), Rgb(21, 10, 17));
}

TEST(WhiteBalanceWhiteAt, AZeroChannelDividesByOne) {
  TProcOn t(Make24(2, 1, [](int x, int) { return x == 0 ? Rgb(100, 50, 0) : Rgb(200, 100, 1); }));
  // The chosen pixel only supplies the divisors; the resulting coefficients are applied to the
  // whole picture.
  t.p->WhiteBalance_WhiteAt(0, 0);
  // Red 200 / 100 = 2, green 100 / 50 = 2, blue max 1 / 1 = 1.
  EXPECT_EQ(t.At(0), Rgb(200, 100, 0));
  // Red 200 * 2 = 400 is held at 255, while green 100 * 2 = 200 still fits.
  EXPECT_EQ(t.At(1), Rgb(255, 200, 1));
}

TEST(WhiteBalanceWhiteAt, APointOutsideThePictureChangesNothing) {
  TProcOn t(Make24(2, 1, [](int x, int) { return Rgb(10 * x, 3, 4); }));
  const auto before = Pixels(*t.b);
  // The picture is two pixels wide, so x = 2 is the first column past the right edge, and -1 is
  // the last one before the left edge.
  t.p->WhiteBalance_WhiteAt(2, 0);
  t.p->WhiteBalance_WhiteAt(-1, 0);
  EXPECT_EQ(Pixels(*t.b), before);
}

TEST(AdjustGainOffset, StretchesEachChannelWithATruncatedDoubleScale) {
  // Red spans 5..90 (scale exactly 3), green 0..100 (255 / 100 * 100 truncates to 254), blue is flat.
  const int reds[] = {5, 50, 90};
  const int greens[] = {0, 50, 100};
  TProcOn t(Make24(3, 1, [&](int x, int) { return Rgb(reds[x], greens[x], 77); }));
  t.p->AdjustGainOffset();
  EXPECT_EQ(t.At(0), Rgb(0, 0, 77));
  // Red is (50 - 5) * 3 = 135 and green 50 * 2.55 = 127.5, cut off to 127. Blue has no span to
  // divide by and keeps its 77.
  EXPECT_EQ(t.At(1), Rgb(135, 127, 77));
  EXPECT_EQ(t.At(2), Rgb(255, 254, 77));
}

TEST(AdjustGainOffset, WorksOnWordsOf48BitPictures) {
  TIEBitmap b(2, 1, ie48RGB);
  auto* p = static_cast<uint16_t*>(b.GetScanLine(0));
  // The two pixels differ in the first and third words only, so those stretch to 0 and 65535, even
  // where the span is a single step from 7 to 8. The equal middle words stay at 5.
  const uint16_t words[6] = {1000, 5, 7, 3000, 5, 8};
  std::copy(words, words + 6, p);
  IEAdjustGainOffset(&b);
  // The row pointer is fetched again, so the check does not rely on the buffer staying in place
  // during the call.
  p = static_cast<uint16_t*>(b.GetScanLine(0));
  EXPECT_EQ(std::vector<uint16_t>(p, p + 6), (std::vector<uint16_t>{0, 5, 0, 65535, 5, 65535}));
}

TEST(HistogramSpecification, WordsOf48BitPicturesAreMultiplesOf257) {
  TIEBitmap b(16, 16, ie48RGB);
  // Each pixel has its own x * 16 + y from 0 to 255, so every channel holds 256 different words.
  // The largest is 255 * 40 + 2 * 1111 = 12422, well inside 16 bits.
  for (int y = 0; y < 16; ++y) {
    auto* p = static_cast<uint16_t*>(b.GetScanLine(y));
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) p[x * 3 + c] = uint16_t((x * 16 + y) * 40 + c * 1111);
  }
  std::vector<int32_t> flat(256, 1);
  // The channels are matched one at a time, so all three calls are needed before every word in a
  // row can be checked.
  for (int ch = 0; ch < 3; ++ch) IEHistogramSpecification(&b, ch, flat.data(), 256);
  for (int y = 0; y < 16; ++y) {
    auto* p = static_cast<uint16_t*>(b.GetScanLine(y));
    // An 8-bit level v widened to a word as v * 257 covers the full range, since 255 * 257 =
    // 65535. A row of 16 pixels has 48 such words.
    for (int i = 0; i < 48; ++i) ASSERT_EQ(p[i] % 257, 0) << y << " " << i;
  }
}

TEST(HistogramSpecification, TowardsAFlatHistogramEqualisesTheChannel) {
  // Blue takes only the values 0..15 once each per row: after the matching they spread over 0..255.
  auto b = Make24(16, 4, [](int x, int) { return Rgb(9, 9, x); });
  std::vector<int32_t> flat(256, 1);
  IEHistogramSpecification(b.get(), 0, flat.data(), 256);
  // A share of (x + 1) / 16 of the pixels lies at or below level x, so level 0 goes to about 15
  // and level 15 to 255. The tolerance of 1 allows for rounding.
  for (int x = 0; x < 16; ++x) EXPECT_NEAR(b->GetPixels_ie24RGB(x, 0).b, (x + 1) * 16 - 1, 1) << x;
  // Channel 0 is blue, so red must keep its 9.
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 2).r, 9);
}

TEST(HistogramSpecification, ACountOfZeroOrAWrongChannelChangesNothing) {
  auto b = Make24(4, 4, [](int x, int y) { return Rgb(x * 9, y * 5, x + y); });
  const auto before = Pixels(*b);
  std::vector<int32_t> flat(256, 1);
  IEHistogramSpecification(b.get(), 0, flat.data(), 0);
  // Channels run from 0 to 2, so 3 and -1 are the nearest wrong values on either side.
  IEHistogramSpecification(b.get(), 3, flat.data(), 256);
  IEHistogramSpecification(b.get(), -1, flat.data(), 256);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(AdjustColors, GivesTheTargetTheTemplatesLevels) {
  // A flat target equalises to 255, which the template's one-level histograms send to their level.
  auto tmpl = Solid(Rgb(200, 100, 50), 4, 4);
  auto target = Solid(Rgb(7, 8, 9), 3, 5);
  // The pictures hold 16 and 15 pixels, so the match must work on shares of the pixels and not on
  // raw counts.
  IEAdjustColors(tmpl.get(), target.get());
  for (const TRGB& c : Pixels(*target)) EXPECT_EQ(c, Rgb(200, 100, 50));
}

TEST(CastColor, RepaintsTheConnectedAreaWithProgressFromZero) {
  TProcOn t(Solid(Gray(40), 5, 4));
  // The light pixel interrupts the top row only. The area stays connected through the rows below,
  // so the fill from (0, 3) still reaches every other pixel.
  t.b->SetPixels_ie24RGB(2, 0, Gray(200));
  std::vector<int> per;
  t.p->OnProgress = [&](TObject*, int p) { per.push_back(p); };
  t.p->CastColor(0, 3, Rgb(1, 2, 3), 0);
  EXPECT_EQ(t.At(0, 0), Rgb(1, 2, 3));
  EXPECT_EQ(t.At(4, 3), Rgb(1, 2, 3));
  EXPECT_EQ(t.At(2, 0), Gray(200));
  // This must hold before begin() + 4 is formed below. With four rows the progress moves in steps
  // of 100 / 4 = 25, starting at 0.
  ASSERT_GE(per.size(), 4u);
  EXPECT_EQ((std::vector<int>(per.begin(), per.begin() + 4)), (std::vector<int>{0, 25, 50, 75}));
}

TEST(CastColor, APointOutsideThePictureChangesNothing) {
  TProcOn t(Solid(Gray(40)));
  t.p->CastColor(7, 7, Rgb(1, 2, 3), 10);
  EXPECT_EQ(t.At(), Gray(40));
}

TEST(CastAlpha, MakesTheAreaTransparentOnAnAlphaMadeOpaque) {
  TProcOn t(Make24(4, 1, [](int x, int) { return x < 2 ? Gray(10) : Gray(250); }));
  // The picture starts without an alpha channel. Pixels within 5 levels of the start become
  // transparent, and the 250s, 240 levels away, keep the opaque value the new channel was given.
  t.p->CastAlpha(0, 0, 0, 5);
  ASSERT_TRUE(t.b->HasAlphaChannel());
  EXPECT_EQ(t.b->GetAlpha(0, 0), 0);
  EXPECT_EQ(t.b->GetAlpha(1, 0), 0);
  EXPECT_EQ(t.b->GetAlpha(2, 0), 255);
}

TEST(Colorize, SaturationZeroGivesGreyOfTheValueLevel) {
  // Grey 200: (200 * 100) shr 8 = 78, level Round(78 / 99 * 255) = 201.
  TProcOn t(Solid(Gray(200)));
  t.p->Colorize(120, 0, 1.0);
  // With no saturation the hue of 120 has no effect, so all three channels get the same level.
  EXPECT_EQ(t.At(), Gray(Round(78 / 99.0 * 255)));
}

TEST(Colorize, TintsThePaletteOfAPalettedPicture) {
  TIEBitmap b(2, 2, ie8p);
  b.SetPalette(0, Gray(200));
  // A paletted picture keeps its colours in the palette, so the tint shows in entry 0, which goes
  // from 200 to 201 by the same sum as in the test above.
  IEColorize(&b, 0, 0, 1.0);
  EXPECT_EQ(b.Palette(0), Gray(201));
}

TEST(MakeTile, RepeatsThePictureInAGrid) {
  TProcOn t(Make24(10, 10, [](int x, int y) { return Rgb(x, y, x * y); }));
  t.p->SetAutoUndo(true);
  t.p->MakeTile(2, 3);
  // The size is asserted first because the loops below read up to (19, 29).
  ASSERT_EQ(t.b->Width(), 20);
  ASSERT_EQ(t.b->Height(), 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(t.At(x, y), Rgb(x % 10, y % 10, (x % 10) * (y % 10))) << x << "," << y;
  // The whole tiling counts as one step, not one per copy.
  EXPECT_EQ(t.p->UndoCount(), 1);
}

TEST(MakeTile, OneByOneKeepsThePictureAndBelowOneTakesNoUndo) {
  TProcOn t(Make24(3, 2, [](int x, int y) { return Rgb(x, y, 7); }));
  t.p->SetAutoUndo(true);
  const auto before = Pixels(*t.b);
  t.p->MakeTile(1, 1);
  EXPECT_EQ(Pixels(*t.b), before);
  // A count below 1 returns before an undo entry is stored, so the total below is still the one
  // entry from the 1 by 1 call.
  t.p->MakeTile(0, 2);
  t.p->MakeTile(2, -1);
  EXPECT_EQ(t.b->Width(), 3);
  EXPECT_EQ(t.p->UndoCount(), 1);
}

TEST(EmptyPictures, ColourOperationsLeaveThemAndMeasuresAnswerNeutralValues) {
  TIEBitmap b;
  b.Allocate(0, 0, ie24RGB);
  IEApplyCoefficients(&b, TIECoefficients{2, 2, 2});
  IEWhiteBalance_grayworld(&b);
  IEWhiteBalance_2(&b);
  IEWhiteBalance_3(&b, 0, 0);
  IEAdjustGainOffset(&b);
  std::vector<int32_t> flat(256, 1);
  IEHistogramSpecification(&b, 0, flat.data(), 256);
  IEColorize(&b, 10, 10, 1);
  IECastColor(&b, 0, 0, Gray(1), 0);
  IECastAlpha(&b, 0, 0, 0, 0);
  EXPECT_EQ(b.Width(), 0);
  // The alpha cast must not create a channel on a picture without pixels.
  EXPECT_FALSE(b.HasAlphaChannel());
  TIEChannelLimits mn, mx;
  IEGetMinMax(&b, mn, mx);
  // With no pixels scanned the limits keep their starting values, a minimum above the maximum,
  // which shows that nothing was measured.
  EXPECT_EQ(mn, (TIEChannelLimits{65535, 65535, 65535}));
  EXPECT_EQ(mx, (TIEChannelLimits{0, 0, 0}));
  std::array<double, 3> w{};
  IEGetAverageWhites(&b, w);
  EXPECT_EQ(w, (std::array<double, 3>{255, 255, 255}));
}

TEST(FeatherAlphaEdges, SoftensTheAlphaEdgeWithOneUndoEntry) {
  TProcOn t(Solid(Gray(100), 12, 12));
  t.p->SetAutoUndo(true);
  TIEBitmap* a = t.b->AlphaChannel();
  a->Fill(0.0);
  // The opaque square covers 3 to 8 in both directions, leaving a transparent border three pixels
  // wide.
  for (int y = 3; y < 9; ++y)
    for (int x = 3; x < 9; ++x) a->SetPixels_ie8(x, y, 255);
  t.p->FeatherAlphaEdges(2);
  EXPECT_EQ(t.p->UndoCount(), 1);
  // The square's corner has transparent neighbours, which pull it below 255. The picture's corner
  // is too far from the square to pick up any opacity.
  EXPECT_LT(t.b->GetAlpha(3, 3), 255);
  EXPECT_EQ(t.b->GetAlpha(0, 0), 0);
}
