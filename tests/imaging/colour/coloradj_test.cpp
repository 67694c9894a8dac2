// Hue, saturation, tint, temperature and colour-box operations: values worked out from their formulas,
// the temperature table's stored rows, the grey rule of the offsets, counts, progress and the band split.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/util/iemsg.h"
#include "imaging/util/iesettings.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"
#include "imaging/view_probe_util.h"

namespace {

std::unique_ptr<TIEBitmap> Solid(TRGB c, int w = 3, int h = 2) {
  return Make24(w, h, [&](int, int) { return c; });
}

// Runs an operation on the same picture with one worker and with four; both must give the same pixels.
template <typename Op>
void ExpectSameForAnyWorkerCount(Op op) {
  auto& s = IEGlobalSettings();
  // The worker limit is shared by the whole process, so it is saved here and put back before the
  // assertions. Without that, later tests would run with four workers.
  const int32_t keep = s.ImageProcMaxThreads();
  auto one = Sample(400, 300), four = Sample(400, 300);
  s.SetImageProcMaxThreads(1);
  op(one.get());
  s.SetImageProcMaxThreads(4);
  op(four.get());
  s.SetImageProcMaxThreads(keep);
  EXPECT_EQ(Pixels(*one), Pixels(*four));
  // Guards the comparison above: an operation that did nothing would also give equal pictures, so
  // the result must differ from a fresh sample as well.
  EXPECT_NE(Pixels(*one), Pixels(*Sample(400, 300)));
}

}  // namespace

TEST(ColorTemperature, ScalesByTheStoredRowOfTheTemperature) {
  struct Case {
    int32_t kelvin;
    // Parts are truncated, not rounded: 1000 K gives 200 * 56 / 255 = 43.9, expected as 43. 6550 K
    // uses the row of 6500 K without interpolation, and temperatures outside the table take its
    // first or last row: 99999 K scales by (155, 188, 255) to (121, 147, 200).
    TRGB expected;
  };
  // 6500 K: (255, 249, 253) -> 200 * 249 / 255 = 195.3, 200 * 253 / 255 = 198.4; 1000 K: (255, 56, 0).
  for (const Case& c : {Case{6500, Rgb(200, 195, 198)}, Case{6550, Rgb(200, 195, 198)}, Case{1000, Rgb(200, 43, 0)},
                        Case{500, Rgb(200, 43, 0)}, Case{99999, Rgb(121, 147, 200)}}) {
    // Each case needs a fresh picture, because the adjustment works in place and a second one
    // would scale pixels that are already scaled.
    TProcOn t(Solid(Gray(200)));
    t.p->AdjustTemperature(c.kelvin);
    EXPECT_EQ(t.At(2, 1), c.expected) << c.kelvin;
  }
}

TEST(ColorTemperature, TableHoldsTheListedRowsAndRunsSmoothlyBetweenThem) {
  EXPECT_EQ(IETemperatureColor(0), Rgb(255, 56, 0));
  EXPECT_EQ(IETemperatureColor(30), Rgb(255, 209, 163));
  EXPECT_EQ(IETemperatureColor(56), Rgb(254, 249, 255));
  EXPECT_EQ(IETemperatureColor(390), Rgb(155, 188, 255));
  // Green rises with temperature up to white, then red falls and blue stays at 255; no step is large.
  for (int32_t k = 1; k <= 390; ++k) {
    const TRGB a = IETemperatureColor(k - 1), b = IETemperatureColor(k);
    EXPECT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 24) << k;
    // Red or blue is full in every row, so scaling a white pixel always leaves at least one
    // channel at 255.
    EXPECT_TRUE(b.r == 255 || b.b == 255) << k;
  }
}

TEST(ColorTemperature, ProgressCountsFromTheRectanglesFirstRowAndOnlyOnChange) {
  auto b = Solid(Gray(10), 2, 5);
  std::vector<int> seen;
  IEAdjustTemperature(b.get(), 0, 2, 2, 5, 3000, [&](TObject*, int p) { seen.push_back(p); });
  // The end row is exclusive: rows 2, 3 and 4 are worked on and report 0/2, 1/2 and 2/2 of the
  // way.
  EXPECT_EQ(seen, (std::vector<int>{0, 50, 100}));
  seen.clear();
  IEAdjustTemperature(b.get(), 0, 4, 2, 5, 3000, [&](TObject*, int p) { seen.push_back(p); });
  // With a single row there is no distance from first to last to divide by; the one report is 100.
  EXPECT_EQ(seen, (std::vector<int>{100}));
}

TEST(ColorSaturation, MinusHundredGivesTheFixedWeightGrey) {
  TProcOn t(Make24(2, 1, [](int x, int) { return x == 0 ? Rgb(200, 0, 0) : Rgb(10, 20, 30); }));
  t.p->AdjustSaturation(-100);
  // At -100 nothing is left of the distance from grey, so each channel lands on the grey itself:
  // 200 * 0.30 = 60.
  EXPECT_EQ(t.At(0), Gray(60));
  EXPECT_EQ(t.At(1), Gray(18));  // 3 + 11.8 + 3.3 = 18.1
}

TEST(ColorSaturation, ZeroKeepsAndHundredDoublesTheDistanceFromGrey) {
  TProcOn t(Solid(Rgb(100, 50, 20)));  // grey 30 + 29.5 + 2.2 = 61.7
  // An amount of 0 must return the exact colour, since the next call on the same picture starts
  // from this result.
  t.p->AdjustSaturation(0);
  EXPECT_EQ(t.At(), Rgb(100, 50, 20));
  t.p->AdjustSaturation(100);
  // Blue would be 61.7 - 2 * 41.7 = -21.7 and stops at 0; the other two are 138.3 and 38.3.
  EXPECT_EQ(t.At(), Rgb(138, 38, 0));  // 61.7 + 2 * 38.3, 61.7 - 2 * 11.7, clamped
}

TEST(ColorSaturation, CoreReportsTotPlusItsShareOfRows) {
  auto b = Solid(Gray(5), 1, 4);
  std::vector<int> seen;
  TProgressRec pr;
  pr.fOnProgress = [&](TObject*, int p) { seen.push_back(p); };
  pr.tot = 10;
  pr.per1 = 0.5;
  IEAdjustSaturation(b.get(), 150, pr);
  // Four rows stand at 0, 25, 50 and 75 percent when they report. Half of that is added to 10 and
  // truncated, so 22.5 gives 22 and 47.5 gives 47. The core never reports the end of its share
  // itself.
  EXPECT_EQ(seen, (std::vector<int>{10, 22, 35, 47}));
}

TEST(ColorTint, ZeroKeepsPixelsUpToTheDecompositionsRounding) {
  TProcOn t(Make24(3, 1, [](int x, int) { return std::vector<TRGB>{Gray(128), Rgb(255, 0, 0), Rgb(10, 200, 90)}[size_t(x)]; }));
  t.p->AdjustTint(0);
  // A grey has no colour differences, so truncation takes nothing from it. The red below loses one
  // step, because 76 + 178 is 254.
  EXPECT_EQ(t.At(0), Gray(128));
  // Red: RY 178.5 -> 178, BY -76.5 -> -76, Y 76.5 -> 76; GY = Round(-9078 + 1444) / 100 = -76.
  EXPECT_EQ(t.At(1), Rgb(254, 0, 0));
}

TEST(ColorTint, HalfTurnSwapsTheSignOfTheColourDifferences) {
  TProcOn t(Solid(Rgb(255, 0, 0)));
  // Red becomes 76 - 178, which is negative and is clamped to 0, while green and blue both become
  // 76 + 76 = 152.
  t.p->AdjustTint(180);
  // RY' = -178, BY' = 76; GY' = Round((9078 - 1444) / 100) = 76; Y 76.
  EXPECT_EQ(t.At(), Rgb(0, 152, 152));
}

TEST(ColorTint, FixedColourFormsKeepTheirColour) {
  auto pic = [] { return Make24(2, 1, [](int x, int) { return x == 0 ? Rgb(40, 80, 120) : Rgb(200, 30, 30); }); };
  TProcOn range(pic());
  // The bounds enclose (40, 80, 120) in all three channels, so that pixel is kept; the other has
  // red 200, above the limit of 50, and is turned.
  range.p->AdjustTint(90, Rgb(30, 70, 110), Rgb(50, 90, 130));
  EXPECT_EQ(range.At(0), Rgb(40, 80, 120));
  EXPECT_NE(range.At(1), Rgb(200, 30, 30));
  TProcOn pos(pic());
  // Here the colour to keep is read from the picture at the given point, pixel (1, 0).
  pos.p->AdjustTint(90, TPoint(1, 0));
  EXPECT_EQ(pos.At(1), Rgb(200, 30, 30));
  EXPECT_NE(pos.At(0), Rgb(40, 80, 120));
  TProcOn outside(pic());
  // Column 2 lies just past the right edge of this two-pixel picture. There is no colour to read,
  // and the whole call leaves the picture as it was.
  outside.p->AdjustTint(90, TPoint(2, 0));
  EXPECT_EQ(Pixels(*outside.b), Pixels(*pic()));
}

TEST(ColorHsl, GreysGainSaturationOnlyWhenTheHueMovesToo) {
  TProcOn keep(Make24(2, 1, [](int x, int) { return x == 0 ? Gray(128) : Rgb(200, 100, 100); }));
  keep.p->HSLvar(0, 50, 0);
  // With no hue offset a grey must stay grey; raising its saturation would give it a colour it
  // never had.
  EXPECT_EQ(keep.At(0), Gray(128));
  EXPECT_NE(keep.At(1), Rgb(200, 100, 100));
  TProcOn colour(Solid(Gray(128)));
  // With a hue offset the grey does take on colour. A hue of 1/12 puts green halfway between m1
  // and m2, as 6 * 1/12 = 0.5, which gives 128.
  colour.p->HSLvar(30, 50, 0);
  // H 1/12, S 0.5, L 128/255: m2 = 0.7529, m1 = 0.2510 -> (192, 128, 64).
  EXPECT_EQ(colour.At(), Rgb(192, 128, 64));
}

TEST(ColorHsl, HueWrapsAndLightnessSaturates) {
  TProcOn t(Solid(Rgb(255, 0, 0)));
  t.p->HSLvar(360 + 120, 0, 0);
  EXPECT_EQ(t.At(), Rgb(0, 255, 0));
  // Works on the green left by the first call; lightness goes up to its maximum, where every hue
  // is white.
  t.p->HSLvar(0, 0, 100);
  EXPECT_EQ(t.At(), Gray(255));
}

TEST(ColorHsv, FullTurnEqualsNoTurnAndBothRequantise) {
  auto a = Sample(7, 5), b = Sample(7, 5);
  _HSVvar(a.get(), 360, 0, 0, 0, 0, 7, 5);
  _HSVvar(b.get(), 0, 0, 0, 0, 0, 7, 5);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  TProcOn t(Solid(Rgb(200, 0, 0)));
  t.p->HSVvar(0, 0, 0);
  EXPECT_EQ(t.At(), Rgb(201, 0, 0));  // value 78 of 99 -> 200.9
  // Starts from 201, which maps to value 78 again, so the repeated trip through whole HSV steps
  // loses nothing more.
  t.p->HSVvar(120, 0, 0);
  EXPECT_EQ(t.At(), Rgb(0, 201, 0));
}

TEST(ColorHsv, GreyPixelsKeepTheirSaturationWithoutHueOffset) {
  TProcOn t(Solid(Gray(200)));
  t.p->HSVvar(0, 50, 0);
  // A saturation of 50 would tint the grey; only the rounding of the value shows, 200 becoming
  // 201.
  EXPECT_EQ(t.At(), Gray(201));
}

TEST(ColorCastRange, ReplacesExactlyTheBoxAndOnlyInTheRectangle) {
  auto b = Make24(4, 1, [](int x, int) { return std::vector<TRGB>{Gray(10), Gray(11), Rgb(10, 10, 11), Gray(10)}[size_t(x)]; });
  // Both bounds are the same grey, so the box holds one colour. The right edge 3 is exclusive,
  // which is why the last pixel keeps its 10.
  _CastColorRange(b.get(), Gray(10), Gray(10), Rgb(1, 2, 3), 0, 0, 3, 1);
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{Rgb(1, 2, 3), Gray(11), Rgb(10, 10, 11), Gray(10)}));
}

TEST(ColorMatchHsv, FullRangeCountsEveryPixelAndChangesNothing) {
  TProcOn t(Sample(6, 4));
  // Bounds are inclusive and all 6 * 4 pixels match. With both recolour flags off the pixels are
  // only counted, not rewritten through HSV.
  EXPECT_EQ(t.p->MatchHSVRange(0, 359, 0, 99, 0, 99, false, Gray(0), false, Gray(0)), 24);
  EXPECT_EQ(Pixels(*t.b), Pixels(*Sample(6, 4)));
}

TEST(ColorMatchHsv, RecoloursMatchedAndUnmatchedPixels) {
  auto b = Make24(3, 1, [](int x, int) { return std::vector<TRGB>{Rgb(255, 0, 0), Rgb(0, 255, 0), Gray(0)}[size_t(x)]; });
  EXPECT_EQ(IEMatchHSVRange(b.get(), 100, 140, 50, 99, 50, 99, true, Gray(255), true, Gray(1), 0, 0, 3, 1), 1);
  EXPECT_EQ(Pixels(*b), (std::vector<TRGB>{Gray(1), Gray(255), Gray(1)}));
  // A hue range whose start lies above its end is not read as running through 0; it matches
  // nothing.
  EXPECT_EQ(IEMatchHSVRange(b.get(), 300, 10, 0, 99, 0, 99, false, Gray(0), false, Gray(0), 0, 0, 3, 1), 0);
}

TEST(ColorOps, OtherFormatsAndEmptyPicturesAreLeftAlone) {
  TIEBitmap g(3, 2, ie8g);
  g.Fill(7.0);
  _HSLvar(&g, 30, 30, 30, 0, 0, 3, 2);
  _HSVvar(&g, 30, 30, 30, 0, 0, 3, 2);
  _CastColorRange(&g, Gray(0), Gray(255), Gray(1), 0, 0, 3, 2);
  EXPECT_EQ(IEMatchHSVRange(&g, 0, 359, 0, 99, 0, 99, true, Gray(0), true, Gray(0), 0, 0, 3, 2), 0);
  EXPECT_EQ(g.GetPixels_ie8(2, 1), 7);
  TIEBitmap empty;
  TProgressRec pr;
  IEAdjustSaturation(&empty, 0, pr);
  IEAdjustTint(&empty, 10, false, Gray(0), Gray(0));
  IEAdjustTemperature(&empty, 0, 0, 0, 0, 2000);
  EXPECT_EQ(empty.Width(), 0);
}

TEST(ColorOps, CaptionsAndUndoOfTheComponentForms) {
  // Declared before the processor: locals are destroyed in reverse order, so the view outlives the
  // processor attached to it.
  viewtest::TProbeView v;
  TDuvarEzProc p(nullptr);
  p.SetAttachedDuvarEz(&v);
  p.SetAutoUndo(true);
  p.SetUndoLimit(10);
  p.SetUndoLocation(ieMemory);
  p.HSVvar(1, 0, 0);
  // Index 0 is the newest entry, so each later caption is found there too. The match takes an
  // entry although both of its recolour flags are off.
  EXPECT_EQ(p.UndoCaptions(0), u"Adjust HSV");
  p.AdjustTemperature(3000);
  EXPECT_EQ(p.UndoCaptions(0), u"Adjust Temperature");
  p.MatchHSVRange(0, 359, 0, 99, 0, 99, false, Gray(0), false, Gray(0));
  EXPECT_EQ(p.UndoCaptions(0), u"Match HSV Range");
}

TEST(ColorOps, SelectionLimitsTheChange) {
  viewtest::TProbeView v;
  // The fields run blue, green, red, alpha, so this is red 200, the Rgb(200, 0, 0) expected
  // outside the selection.
  v.GetIEBitmap()->Fill(TRGBA{0, 0, 200, 255});
  v.fSel = true;
  v.fSelectionMask->AllocateBits(8, 6, 1);
  // The corners are inclusive: (3, 2) is still selected and turns grey, while (4, 2) is not.
  v.fSelectionMask->SetRectangle(2, 1, 3, 2, 1);
  TDuvarEzProc p(nullptr);
  p.SetAttachedDuvarEz(&v);
  p.AdjustSaturation(-100);
  EXPECT_EQ(v.GetIEBitmap()->GetPixels_ie24RGB(2, 1), Gray(60));
  EXPECT_EQ(v.GetIEBitmap()->GetPixels_ie24RGB(3, 2), Gray(60));
  EXPECT_EQ(v.GetIEBitmap()->GetPixels_ie24RGB(1, 1), Rgb(200, 0, 0));
  EXPECT_EQ(v.GetIEBitmap()->GetPixels_ie24RGB(4, 2), Rgb(200, 0, 0));
}

TEST(ColorOps, EveryWorkerCountGivesTheSamePixels) {
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) { _HSLvar(b, 20, 10, 0, 0, 0, 400, 300); });
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) { _HSVvar(b, 20, 10, 0, 0, 0, 400, 300); });
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) {
    TProgressRec pr;
    IEAdjustSaturation(b, 130, pr);
  });
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) { IEAdjustTint(b, 20, false, Gray(0), Gray(0)); });
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) { IEAdjustTemperature(b, 0, 0, 400, 300, 4000); });
  ExpectSameForAnyWorkerCount([](TIEBitmap* b) {
    EXPECT_GT(IEMatchHSVRange(b, 0, 180, 0, 99, 0, 99, true, Gray(0), false, Gray(0), 0, 0, 400, 300), 0);
  });
}

TEST(ColorOps, SeveralWorkersReportOnlyTheLastRowOnTheCallersThread) {
  auto& s = IEGlobalSettings();
  const int32_t keep = s.ImageProcMaxThreads();
  s.SetImageProcMaxThreads(4);
  auto b = Sample(400, 300);
  std::vector<int> seen;
  // The callback appends to a plain vector without a lock, which holds only because the reports
  // come on one thread.
  _HSLvar(b.get(), 10, 0, 0, 0, 0, 400, 300, [&](TObject*, int p) { seen.push_back(p); });
  s.SetImageProcMaxThreads(keep);
  EXPECT_EQ(seen, (std::vector<int>{100}));
}
