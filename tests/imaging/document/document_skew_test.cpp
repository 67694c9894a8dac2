// Density profiles, orientation, skew and rotate-and-crop.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/document/iedocument.h"
#include "platform/core/SysUtils.h"
#include "imaging/tone_test_util.h"

namespace {

// A white 1-bit page with eight black lines of text, Thick pixels thick, falling by Degrees to the right
// (or running down the page when Vertical).
std::unique_ptr<TIEBitmap> Page(double Degrees, bool Vertical = false, int Thick = 4) {
  const int w = 300, h = 220;
  auto b = std::make_unique<TIEBitmap>(Vertical ? h : w, Vertical ? w : h, ie1g);
  b->Fill(1.0);
  const double slope = std::tan(Degrees * std::numbers::pi / 180);
  for (int line = 0; line < 8; ++line)
    for (int x = 30; x < 270; ++x) {
      if (x % 40 > 33) continue;  // gaps between words
      const int y0 = 30 + line * 22 + static_cast<int>(std::lround((x - 150) * slope));
      for (int y = y0; y < y0 + Thick; ++y) {
        if (Vertical)
          b->SetPixels_ie1g(y, x, false);
        else
          b->SetPixels_ie1g(x, y, false);
      }
    }
  return b;
}

}  // namespace

TEST(DensityHistogram, SumsGrayOrSetBitsAndScalesToTheNorm) {
  auto b = Make24(3, 2, [](int x, int y) { return Gray(y == 0 ? 100 : 50 * x); });
  std::vector<int32_t> v, h;
  _CalcDensityHistogram(b.get(), 0, 0, 3, 2, {}, nullptr, v, h, 1000, 100);
  // Rows 300 and 150, columns 100, 150, 200 (grey coefficients add up to 100).
  EXPECT_EQ(v, (std::vector<int32_t>{1000, 500}));
  EXPECT_EQ(h, (std::vector<int32_t>{50, 75, 100}));
  TIEBitmap g(4, 4, ie8g);
  g.Fill(9.0);
  _CalcDensityHistogram(&g, 0, 0, 4, 4, {}, nullptr, v, h, 10, 10);
  EXPECT_EQ(v, (std::vector<int32_t>{0, 0, 0, 0}));
  auto page = Page(0);
  auto p = TDuvarEzProc::CreateFromBitmap(page.get());
  p->CalcDensityHistogram(v, h, 100, 100);
  EXPECT_EQ(v.size(), 220u);
  EXPECT_EQ(v[0], 100);   // white row
  EXPECT_LT(v[31], 100);  // a line of text
}

TEST(Orientation, TextLinesAcrossOrDown) {
  auto across = Page(0);
  EXPECT_EQ(TDuvarEzProc::CreateFromBitmap(across.get())->CalcOrientation(), 0);
  auto down = Page(0, true);
  EXPECT_EQ(TDuvarEzProc::CreateFromBitmap(down.get())->CalcOrientation(), 90);
  EXPECT_GT(_IECalcVertOrientationFitness(across.get()), _IECalcVertOrientationFitness(down.get()));
}

TEST(SkewDetection, StraightAndTurnedPages) {
  // Thin lines: a thick band also holds slightly tilted lines of as many pixels.
  auto straight = Page(0, false, 1);
  // Within a few tenths the distance terms round alike, and the first angle of the tie wins.
  EXPECT_NEAR(TDuvarEzProc::CreateFromBitmap(straight.get())->SkewDetection(0, 20, 0.1, false), 0, 0.25);
  // Lines falling to the right give a positive angle, rising ones a negative one.
  auto down = Page(2, false, 1);
  EXPECT_NEAR(TDuvarEzProc::CreateFromBitmap(down.get())->SkewDetection(0, 20, 0.1, false), 2, 0.15);
  auto up = Page(-2, false, 1);
  EXPECT_NEAR(TDuvarEzProc::CreateFromBitmap(up.get())->SkewDetection(0, 20, 0.1, false), -2, 0.15);
  // Resampled to half the width, as bits.
  auto thick = Page(2, false, 2);
  EXPECT_NEAR(TDuvarEzProc::CreateFromBitmap(thick.get())->SkewDetection(150, 20, 0.5, false), 2, 0.6);
}

TEST(SkewDetection, EdgesOfAColourPage) {
  auto page = Page(2);
  TIEBitmap rgb;
  rgb.Assign(page.get());
  ASSERT_TRUE(rgb.ConvertToPixelFormat(ie24RGB));
  EXPECT_NEAR(TDuvarEzProc::CreateFromBitmap(&rgb)->SkewDetection(0, 20, 0.5, true), 2, 0.6);
}

TEST(Hough, EmptyPagesAndRefusedArguments) {
  TIEBitmap white(40, 30, ie1g);
  white.Fill(1.0);
  TProgressRec none;
  EXPECT_EQ(_iehough(&white, none, 20, 0.1), -90.0);
  auto page = Page(2);
  EXPECT_EQ(_iehough(page.get(), none, 20, 0.05), 0.0);
  EXPECT_EQ(_iehough(page.get(), none, 200, 0.1), 0.0);
  TIEBitmap rgb(4, 4, ie24RGB);
  EXPECT_EQ(_iehough(&rgb, none, 20, 0.1), 0.0);
}

TEST(Hough, DistancesPastTheRadiusStayInTheAccumulator) {
  // 6 x 6, black (0, 0): at 60 degrees the two rounded terms give -5 while the radius is 4.
  TIEBitmap b(6, 6, ie1g);
  b.Fill(1.0);
  b.SetPixels_ie1g(0, 0, false);
  TProgressRec none;
  EXPECT_EQ(_iehough(&b, none, 180, 1), -90.0);  // one vote per angle: the first row wins
}

TEST(SkewDetectionFine, FindsTheTurnAndRefusesEmptySteps) {
  auto page = Page(2);
  auto p = TDuvarEzProc::CreateFromBitmap(page.get());
  const double a = p->SkewDetectionFine(0, 0.5, 8, true);
  EXPECT_NEAR(std::fabs(a), 2, 0.6);
  EXPECT_EQ(p->SkewDetectionFine(1.25, 0, 8, false), 1.25);
  EXPECT_EQ(p->SkewDetectionFine(1.25, 0.5, 0, false), 1.25);
  EXPECT_EQ(p->SkewDetectionFine(1.25, -1, 8, false), 1.25);
}

TEST(RotateAndCrop, ZeroDegreesKeepsTheSize) {
  for (TIECropAlgorithm rule : {iecaSkewedDocument, iecaAngledPhoto}) {
    auto b = Make24(50, 30, [](int x, int y) { return Rgb(x, y, 7); });
    auto p = TDuvarEzProc::CreateFromBitmap(b.get());
    p->RotateAndCrop(0, ierFast, 1.0, rule);
    EXPECT_EQ(b->Width(), 50) << rule;
    EXPECT_EQ(b->Height(), 30) << rule;
    EXPECT_EQ(b->GetPixels_ie24RGB(3, 4), Rgb(3, 4, 7));
  }
}

TEST(RotateAndCrop, TurnsCutsAndLeavesThreeUndoEntries) {
  auto b = Make24(100, 80, [](int, int) { return Rgb(10, 200, 30); });
  TDuvarEzProc p;
  p.SetAttachedIEBitmap(b.get());
  p.SetAutoUndo(true);
  p.SetUndoLimit(10);
  p.SetBackground(0);
  p.RotateAndCrop(10, ierFast, 1.0, iecaSkewedDocument);
  int32_t w = 0, h = 0;
  ASSERT_TRUE(CalcUnRotateSize_Document(100, 80, 1.0, 10, w, h));
  EXPECT_EQ(b->Width(), w);
  EXPECT_EQ(b->Height(), h);
  EXPECT_EQ(p.UndoCount(), 3);
  EXPECT_EQ(p.UndoCaptions(2), String(u"Rotate and Crop -10\u00B0"));  // as Rotate shows the angle
  // The corners of the turned picture are cut away.
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 2).g, 200);
  EXPECT_EQ(b->GetPixels_ie24RGB(w - 3, h - 3).g, 200);
}

TEST(UnRotateSize, DocumentRule) {
  int32_t w = 0, h = 0;
  // At 45 degrees only the width and the rate count.
  ASSERT_TRUE(CalcUnRotateSize_Document(100, 999, 1.0, 45, w, h));
  EXPECT_EQ(w, 70);
  EXPECT_EQ(h, 70);
  ASSERT_TRUE(CalcUnRotateSize_Document(100, 5, 3.0, -135, w, h));
  EXPECT_EQ(w, Trunc(std::sqrt(2.0) * 300 / 4));
  EXPECT_EQ(h, Trunc(std::sqrt(2.0) * 100 / 4));
  // A square turned by 10 degrees keeps 100 / (cos 10 + sin 10).
  ASSERT_TRUE(CalcUnRotateSize_Document(100, 100, 1.0, 10, w, h));
  EXPECT_EQ(w, 86);
  EXPECT_EQ(h, 86);
  ASSERT_TRUE(CalcUnRotateSize_Document(100, 60, 1.0, 180, w, h));
  EXPECT_EQ(w, 100);
  // Rate -1 gives no size: the outputs stay.
  w = h = 5;
  EXPECT_FALSE(CalcUnRotateSize_Document(100, 60, -1.0, 45, w, h));
  EXPECT_EQ(w, 5);
}

TEST(UnRotateSize, PhotoRule) {
  int32_t w = 0, h = 0;
  ASSERT_TRUE(CalcUnRotateSize_Photo(120, 80, 0, w, h));
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 80);
  ASSERT_TRUE(CalcUnRotateSize_Photo(120, 80, 10, w, h));
  EXPECT_LT(w, 120);
  EXPECT_NEAR(double(w) / h, 1.5, 0.03);  // the photograph keeps its shape
  int32_t w2 = 0, h2 = 0;
  ASSERT_TRUE(CalcUnRotateSize_Photo(120, 80, 190, w2, h2));  // a half turn more is the same cut
  EXPECT_EQ(w2, w);
  EXPECT_EQ(h2, h);
}
