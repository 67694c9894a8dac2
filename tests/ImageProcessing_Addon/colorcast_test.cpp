/*
 * Runs the colour-band filter (ID 5) and the automatic colour correction through TBE on small
 * pictures built in memory, and compares the pixels with a copy taken beforehand. BandFilter
 * supplies the parameters of the first, while the second has its own class and is also tested
 * through its estimate, GetAutoColorCasts_SMH. Where reporting matters, a handler set on
 * OnProgress before the run collects the percentages, so the tests pin both the result and the
 * exact sequence of reports.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/beengine.h"
#include "ImageProcessing_Addon/filtercatalogue.h"
#include "engine_test_util.h"

using namespace fetest;

namespace {

// Three tone ranges and ALL, each with red, green and blue. BandFilter adds them under exactly
// these names, and the tests set amounts by the same text.
const char16_t* kBandNames[] = {u"Amount_SH_Red",  u"Amount_SH_Green",  u"Amount_SH_Blue",  u"Amount_MID_Red",
                                u"Amount_MID_Green", u"Amount_MID_Blue", u"Amount_HI_Red",   u"Amount_HI_Green",
                                u"Amount_HI_Blue", u"Amount_ALL_Red",   u"Amount_ALL_Green", u"Amount_ALL_Blue"};

// A hand-built colour-band filter (ID 5 has no class).
std::unique_ptr<TIEProc_EX_Filter> BandFilter(std::initializer_list<std::pair<const char16_t*, int>> amounts,
                                              bool uniform = false) {
  // The base class is used directly, so the parameters are added by hand. The twelve amounts start
  // at 0 and the given ones then overwrite theirs, which leaves a test to name just the bands it
  // moves.
  auto f = std::make_unique<TIEProc_EX_Filter>();
  f->SetID(5);
  for (const char16_t* n : kBandNames) f->Params()->AddParam(n, pt_Int)->SetValue(int32_t(0), pt_Int);
  f->Params()->AddParam(u"Uniform", pt_boolean)->SetValue(uniform, pt_boolean);
  for (auto [n, v] : amounts) f->SetParamValue(n, int32_t(v));
  return f;
}

// The right and bottom edges belong to the rectangle, hence the - 1: a 10 x 10 picture gives 0, 0,
// 9, 9.
TRect Whole(TIEBitmap& b) { return TRect(0, 0, b.Width() - 1, b.Height() - 1); }

}  // namespace

// With nothing to change the run is cut short: a single report of 100 and no reports for rows.
TEST(ColourBands, AllAmountsZeroReportsAndLeaves) {
  TBE e;
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  auto b = Photo(10, 10);
  auto before = Clone(*b);
  auto f = BandFilter({});
  e.ExecFilter(nullptr, f.get(), b.get(), Whole(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  EXPECT_EQ(per, std::vector<int>{100});
}

// The sum saturates instead of wrapping: a red of 240 becomes 255, not 4. With Uniform off, green
// and blue must stay exactly as they were.
TEST(ColourBands, AllTonesRedAddsToRedOnly) {
  TBE e;
  auto b = Photo(16, 12);
  auto before = Clone(*b);
  auto f = BandFilter({{u"Amount_ALL_Red", 20}});
  e.ExecFilter(nullptr, f.get(), b.get(), Whole(*b));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x) {
      const TRGB o = before->GetPixels_ie24RGB(x, y), n = b->GetPixels_ie24RGB(x, y);
      EXPECT_EQ(n.r, std::min(o.r + 20, 255));
      EXPECT_EQ(n.g, o.g);
      EXPECT_EQ(n.b, o.b);
    }
}

TEST(ColourBands, UniformSpreadsAQuarterOfTheChangeToTheOthers) {
  TBE e;
  auto b = Make(2, 1, ie24RGB, [](int, int) { return Rgb(100, 100, 100); });
  auto f = BandFilter({{u"Amount_ALL_Red", 40}}, true);
  // Edges are inclusive, so this rectangle covers one pixel, not none.
  e.ExecFilter(nullptr, f.get(), b.get(), TRect(0, 0, 0, 0));
  // red: (100 + 140) div 2 = 120; q = (100 - 120) div 4 = -5 to blue and green.
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(120, 95, 95));
  // The second pixel lies outside the rectangle and shows that the spread stays within it.
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Rgb(100, 100, 100));
}

// Checks one pixel for the shadows and one for the midtones; each expected value comes from the
// formula of its range.
TEST(ColourBands, ShadowAndHighlightShiftsFollowTheirCurves) {
  TBE e;
  auto b = Make(3, 1, ie32RGB, [](int x, int) { return Rgb(x == 0 ? 30 : x == 1 ? 128 : 230, 50, 50); });
  auto before = Clone(*b);
  auto f = BandFilter({{u"Amount_SH_Red", 255}});
  e.ExecFilter(nullptr, f.get(), b.get(), Whole(*b));
  // A full positive shadow shift takes curve 0's value.
  EXPECT_EQ(b->GetPixels_ie32RGB(0, 0).r, Round(BECurveValue(0, 30)));
  EXPECT_EQ(b->GetPixels_ie32RGB(0, 0).a, before->GetPixels_ie32RGB(0, 0).a);
  auto g = Make(3, 1, ie24RGB, [](int, int) { return Rgb(128, 128, 128); });
  // By the formula below the exact result is 152.9996, so the expected 153 depends on rounding;
  // cutting off the fraction would give 152.
  auto mid = BandFilter({{u"Amount_MID_Green", 50}});
  e.ExecFilter(nullptr, mid.get(), g.get(), Whole(*g));
  // 128 + 2 * 50 * 128 * 127 / 65025 = 153.0
  EXPECT_EQ(g->GetPixels_ie24RGB(0, 0).g, 153);
}

// Reports come at rows 0, 100 and 200 of 250, which is 0, 40 and 80 percent, then 100 at the end.
// The amount of -3 is there so that the run isn't skipped as unchanged.
TEST(ColourBands, ProgressEveryHundredRows) {
  TBE e;
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  auto b = Photo(3, 250);
  auto f = BandFilter({{u"Amount_ALL_Blue", -3}});
  e.ExecFilter(nullptr, f.get(), b.get(), Whole(*b));
  EXPECT_EQ(per, (std::vector<int>{0, 40, 80, 100}));
}

// An 8-bit gray picture keeps its bytes although an amount is set. No report comes at all, unlike
// the run with zero amounts, which reports 100.
TEST(ColourBands, OtherFormatsAreLeftWithoutProgress) {
  TBE e;
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  auto g = Make(4, 4, ie8g, [](int x, int) { return Rgb(0, 0, x * 40); });
  auto before = Clone(*g);
  auto f = BandFilter({{u"Amount_ALL_Blue", 30}});
  e.ExecFilter(nullptr, f.get(), g.get(), Whole(*g));
  EXPECT_EQ(Bytes(*g), Bytes(*before));
  EXPECT_TRUE(per.empty());
}

TEST(AutoColor, NeutralGrayIsUnchanged) {
  TBE e;
  std::vector<int> per;
  e.OnProgress = [&](TObject*, int p) { per.push_back(p); };
  // Equal channels mean there is no cast to remove. The sum reaches 289 and wraps, so the picture
  // holds dark as well as bright grays.
  auto b = Make(30, 20, ie24RGB, [](int x, int y) { int v = (x * 8 + y * 3) % 256; return Rgb(v, v, v); });
  auto before = Clone(*b);
  TIEProc_EX_Filter_AutoColor f;
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  EXPECT_EQ(per, std::vector<int>{100});
}

TEST(AutoColor, EstimateOfANeutralPictureHasEqualChannels) {
  TBE e;
  auto b = Make(30, 20, ie24RGB, [](int x, int y) { int v = (x * 8 + y * 3) % 256; return Rgb(v, v, v); });
  // The starting values show what gets written: index 3 must still hold 9 in the shadows and 0 in
  // the midtones, while the midtone colours become 128.
  TbeBGRAbytearray sh{9, 9, 9, 9}, mid{}, hi{};
  e.GetAutoColorCasts_SMH(88, sh, mid, hi, b.get(), Whole(*b));
  EXPECT_EQ(sh[0], sh[1]);
  EXPECT_EQ(sh[1], sh[2]);
  EXPECT_EQ(sh[3], 9);  // alpha never written
  EXPECT_EQ(mid, (TbeBGRAbytearray{128, 128, 128, 0}));
  EXPECT_EQ(hi[0], hi[2]);
}

// The distinct starting values reveal any write: for a gray picture the call must return before it
// touches the arrays.
TEST(AutoColor, EstimateLeavesTheArraysForOtherFormats) {
  TBE e;
  auto g = Make(8, 8, ie8g, [](int x, int) { return Rgb(0, 0, x); });
  TbeBGRAbytearray sh{1, 2, 3, 4}, mid{5, 6, 7, 8}, hi{9, 9, 9, 9};
  e.GetAutoColorCasts_SMH(88, sh, mid, hi, g.get(), Whole(*g));
  EXPECT_EQ(sh, (TbeBGRAbytearray{1, 2, 3, 4}));
  EXPECT_EQ(mid, (TbeBGRAbytearray{5, 6, 7, 8}));
}

TEST(AutoColor, AFaintCastInTheHighlightsIsPulledBack) {
  TBE e;
  // Bright pixels with a slight blue cast.
  auto b = Make(60, 40, ie24RGB, [](int x, int y) {
    // v runs from 205 to 244, so v + 6 reaches at most 250 and the limit never cuts the cast: blue
    // exceeds red by 9 in each pixel.
    const int v = 205 + (x + y) % 40;
    return Rgb(v - 3, v - 3, std::min(v + 6, 255));
  });
  auto before = Clone(*b);
  TIEProc_EX_Filter_AutoColor f;
  f.SetParamValue(u"Strength", int32_t(10));
  e.ExecFilter(nullptr, &f, b.get(), Whole(*b));
  // Signed sums of blue minus red. Before the run that is 2400 pixels * 9 = 21600; the test asks
  // for a smaller sum, not for an exact one.
  long castBefore = 0, castAfter = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      const TRGB o = before->GetPixels_ie24RGB(x, y), n = b->GetPixels_ie24RGB(x, y);
      castBefore += o.b - o.r;
      castAfter += n.b - n.r;
    }
  EXPECT_LT(castAfter, castBefore);
}
