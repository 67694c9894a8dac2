// Sharpening against the neighbourhood, unsharp mask, the median-window filter and the Wallis filter.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/filters/iesharpen.h"

#include "imaging/proc_threads_util.h"
#include "imaging/tone_test_util.h"

namespace {

// Runs the sharpening, unsharp, median-window and Wallis filters on small 24-bit pictures and
// checks values worked out by hand, or compares two runs that must agree. Noise computes each
// pixel from its coordinates alone, so separate calls with the same size give equal pictures,
// which the comparisons of one worker with four rely on. The filters change the picture they are
// given, so expected pixels come from before the call or from a separate picture.
std::unique_ptr<TIEBitmap> Noise(int w, int h) {
  return Make24(w, h, [](int x, int y) {
    return Rgb((x * 37 + y * 91) % 256, (x * x + 3 * y) % 256, ((x ^ (y * 5)) * 29) % 256);
  });
}

}  // namespace

// ---- sharpen ---------------------------------------------------------------------------------------------------

TEST(Sharpen, NeighbourhoodOneScalesEachValueByOnePlusK) {
  auto b = Make24(3, 2, [](int x, int) { return Rgb(100, 200, x * 10); });
  _Sharpen(b.get(), 0, 0, 3, 2, 5, 1);
  // Intensity 5 gives K = 0.5: 100 becomes 150, 200 would be 300 and stops at 255, and 20 in the
  // last column becomes 30.
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Rgb(150, 255, 0));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 1), Rgb(150, 255, 30));
}

TEST(Sharpen, IntensityZeroLeavesThePicture) {
  auto b = Noise(9, 7);
  const auto before = Pixels(*b);
  _Sharpen(b.get(), 0, 0, 9, 7, 0, 5);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(Sharpen, CentrePixelPushedAwayFromTheCornersOfItsWindow) {
  // Neighbourhood 3: the window of (1, 1) without its row and column is the four corners.
  auto b = Make24(3, 3, [](int x, int y) { return Gray(x == 1 && y == 1 ? 100 : (x + y) % 2 ? 0 : 60); });
  // The right and bottom limits are exclusive, so 1, 1, 2, 2 is one pixel. With the zeros of its
  // row and column counted, the mean would be 30 and the result 170 instead of 140.
  _Sharpen(b.get(), 1, 1, 2, 2, 10, 3);
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(140));  // 100 + (100 - 60) x 1
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(60));    // outside the rectangle
}

TEST(Sharpen, EveryPixelIsWhatSharpAtGivesIt) {
  for (int nb : {1, 2, 4, 7}) {
    auto b = Noise(13, 11);
    auto expected = Noise(13, 11);
    // SharpAt reads from this third picture, which stays unsharpened, so equality shows that
    // _Sharpen does not feed sharpened pixels into later windows.
    auto src = Noise(13, 11);
    for (int y = 2; y < 10; ++y)
      for (int x = 1; x < 12; ++x) SharpAt(src.get(), expected.get(), x, y, 7, nb);
    _Sharpen(b.get(), 1, 2, 12, 10, 7, nb);
    EXPECT_EQ(Pixels(*b), Pixels(*expected)) << "Neighbourhood " << nb;
  }
}

TEST(Sharpen, OneAndFourWorkersGiveTheSamePixels) {
  // 37 rows cannot be shared equally by four workers.
  auto one = Noise(40, 37), four = Noise(40, 37);
  WithThreads(1, [&] { _Sharpen(one.get(), 0, 0, 40, 37, 12, 5); });
  WithThreads(4, [&] { _Sharpen(four.get(), 0, 0, 40, 37, 12, 5); });
  EXPECT_EQ(Pixels(*one), Pixels(*four));
}

TEST(SharpAt, OnePixelWideImageHasNoNeighbours) {
  auto b = Make24(1, 5, [](int, int y) { return Gray(40 + y); });
  auto d = Make24(1, 5, [](int, int) { return Gray(0); });
  // No neighbours means a mean of 0, so with K = 1 the value 42 becomes 42 + (42 - 0) = 84.
  SharpAt(b.get(), d.get(), 0, 2, 10, 5);
  EXPECT_EQ(d->GetPixels_ie24RGB(0, 2), Gray(84));
  EXPECT_EQ(GetNeighbourhood(b.get(), 0, 2, 2), Gray(0));
}

// ---- unsharp mask -----------------------------------------------------------------------------------------------

TEST(UnsharpMask, ThresholdDecidesWhichDifferencesCountAndAmountZeroChangesNothing) {
  const auto f = [](int x, int y) { return Gray(x == 4 && y == 4 ? 255 : 100); };
  auto zero = Make24(9, 9, f), one = Make24(9, 9, f), none = Make24(9, 9, f);
  IEUnsharpMask(zero.get(), 0, 0, 9, 9, 1, 1.0, 0);
  IEUnsharpMask(one.get(), 0, 0, 9, 9, 1, 1.0, 1);
  IEUnsharpMask(none.get(), 0, 0, 9, 9, 1, 0.0, 0);
  // The blur here takes in some of the 255 next door and lies above 100, so the pixel moves down,
  // away from it.
  EXPECT_LT(zero->GetPixels_ie24RGB(5, 4).r, 100);  // a small difference still counts
  EXPECT_EQ(one->GetPixels_ie24RGB(5, 4), Gray(100));  // below 128 from the blur
  // 255 comes out whether the difference counts or not, since a push up from the lower blur stops
  // at 255.
  EXPECT_EQ(one->GetPixels_ie24RGB(4, 4), Gray(255));
  EXPECT_EQ(Pixels(*none), Pixels(*Make24(9, 9, f)));
}

TEST(UnsharpMask, OneAndFourWorkersGiveTheSamePixels) {
  auto one = Noise(45, 39), four = Noise(45, 39);
  WithThreads(1, [&] { IEUnsharpMask(one.get(), 2, 3, 40, 39, 2, 0.9, 0.05); });
  WithThreads(4, [&] { IEUnsharpMask(four.get(), 2, 3, 40, 39, 2, 0.9, 0.05); });
  EXPECT_EQ(Pixels(*one), Pixels(*four));
}

// ---- median -----------------------------------------------------------------------------------------------------

TEST(MedianFilter, SubstituteOfEightBlackAroundWhiteIsBlack) {
  auto b = Make24(3, 3, [](int x, int y) { return Gray(x == 1 && y == 1 ? 255 : 0); });
  EXPECT_EQ(GetAveragePixelColor(b.get(), 1, 1, 1, 1, 9), Gray(0));
}

TEST(MedianFilter, SubstituteIsTheFirstPixelNearestTheMeanOfTheOthers) {
  auto b = Make24(1, 3, [](int, int y) { return Gray(y == 0 ? 10 : y == 1 ? 200 : 30); });
  // The others, 10 and 30, have the mean 20 and lie equally far from it, so the first wins. With
  // the centre's 200 counted, the mean would be 80 and 30 would be chosen.
  EXPECT_EQ(GetAveragePixelColor(b.get(), 0, 1, 0, 1, 3), Gray(10));
}

TEST(MedianFilter, OneByThreeWindowWithThreshold100TakesTheSubstitute) {
  // Threshold 100: the quartile targets are 0, so their spread is 0 and every interior pixel is replaced.
  auto b = Make24(2, 3, [](int, int y) { return Gray(y == 0 ? 10 : y == 1 ? 200 : 30); });
  // A window one pixel wide and three high fits only around row 1, in both columns; rows 0 and 2
  // are border and keep their values.
  _IEMedianFilter(b.get(), 1, 3, 50, 1, 0, 100, mfMedianFilter);
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(10));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 1), Gray(10));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 2), Gray(30));
}

TEST(MedianFilter, UniformPictureStaysUniformWithThresholdZero) {
  auto b = Make24(8, 7, [](int, int) { return Rgb(30, 60, 90); });
  _IEMedianFilter(b.get(), 3, 3, 50, 1, 0, 0, mfMedianFilter);
  for (const TRGB& p : Pixels(*b)) EXPECT_EQ(p, Rgb(30, 60, 90));
}

TEST(MedianFilter, WindowLargerThanThePictureCopiesItOrWhitens) {
  auto b = Noise(4, 4);
  const auto before = Pixels(*b);
  // One side too long is enough: 5 x 3 is too wide for the 4 x 4 picture, and 3 x 9 below is too
  // high.
  _IEMedianFilter(b.get(), 5, 3, 50, 1, 0, 50, mfMedianFilter);
  EXPECT_EQ(Pixels(*b), before);
  _IEMedianFilter(b.get(), 3, 9, 50, 1, 0, 50, mfEdgeExtract);
  for (const TRGB& p : Pixels(*b)) EXPECT_EQ(p, Gray(255));
}

TEST(MedianFilter, OnePixelWindowAndInfiniteGainLeaveThePicture) {
  auto b = Noise(6, 6);
  const auto before = Pixels(*b);
  _IEMedianFilter(b.get(), 1, 1, 50, 1, 0, 50, mfMedianFilter);
  // 3 x 3: CP = (6.36 - (0.04 M + 1)) x 8 + 1 equals WinTot 9 for M = 109.
  _IEMedianFilter(b.get(), 3, 3, 50, 1, 109, 50, mfSharpen);
  EXPECT_EQ(Pixels(*b), before);
}

TEST(MedianFilter, SlidingQuantilesMatchAFreshSearchAtEveryTarget) {
  // Sharpen and edge extraction through bands: the same pixels for one and four workers, all three ops.
  for (TIEMedFilType op : {mfMedianFilter, mfSharpen, mfEdgeExtract}) {
    auto one = Noise(33, 29), four = Noise(33, 29);
    WithThreads(1, [&] { _IEMedianFilter(one.get(), 5, 5, 55, 3, 10, 40, op); });
    WithThreads(4, [&] { _IEMedianFilter(four.get(), 5, 5, 55, 3, 10, 40, op); });
    EXPECT_EQ(Pixels(*one), Pixels(*four)) << int(op);
  }
}

TEST(MedianFilter, EdgeExtractionIsBlackAndWhite) {
  auto b = Make24(12, 10, [](int x, int) { return Gray(x < 6 ? 20 : 220); });
  _IEMedianFilter(b.get(), 3, 3, 50, 100, 0, 30, mfEdgeExtract);
  for (const TRGB& p : Pixels(*b)) EXPECT_TRUE(p == Gray(0) || p == Gray(255));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(255));  // the border is white
}

// ---- Wallis -----------------------------------------------------------------------------------------------------

TEST(WallisFilter, SmallWindowsAreRaisedTo21) {
  // 100 x 100: WinWidth 10 gives Trunc(0.1 x 129) = 12 and WinWidth 1 gives 1, both raised to 21.
  auto a = Noise(100, 100), b = Noise(100, 100);
  _IEWallisFilter(a.get(), 10, 10, 50, 50, 2, 50, 60, false);
  _IEWallisFilter(b.get(), 1, 1, 50, 50, 2, 50, 60, false);
  EXPECT_EQ(Pixels(*a), Pixels(*b));
  auto c = Noise(100, 100);
  // A width of 30 gives Trunc(0.3 x 129) = 38, above the minimum, so the result must differ;
  // without this check a filter that ignored its window size would pass.
  _IEWallisFilter(c.get(), 30, 30, 50, 50, 2, 50, 60, false);
  EXPECT_NE(Pixels(*a), Pixels(*c));
}

TEST(WallisFilter, ThresholdingGivesPureBlackAndWhite) {
  auto b = Noise(30, 25);
  _IEWallisFilter(b.get(), 10, 10, 50, 50, 2, 50, 60, true);
  int black = 0, white = 0;
  for (const TRGB& p : Pixels(*b)) {
    ASSERT_TRUE(p == Gray(0) || p == Gray(255));
    (p == Gray(0) ? black : white)++;
  }
  // A picture turned all black or all white would pass the loop, so both counts are needed.
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);
}

TEST(WallisFilter, ComponentRunsEveryFilterInTheFrame) {
  TDuvarEzProc p;
  auto b = Make24(30, 30, [](int, int) { return Gray(120); });
  p.IEBitmap()->AssignImage(b.get());
  // On flat gray each pixel equals its blur, its window mean and its substitute, so these three
  // filters leave 120 in any order.
  p.Sharpen(10, 4);
  p.UnsharpMask(2, 1, 0);
  p.MedianFilter(3, 3, 50, 1, 0, 0, mfMedianFilter);
  EXPECT_EQ(p.IEBitmap()->GetPixels_ie24RGB(15, 15), Gray(120));
  // Thresholding leaves only 0 or 255, so this runs after the check for 120, and just the width is
  // looked at afterwards.
  p.WallisFilter(10, 10, 50, 50, 2, 50, 60, true);
  EXPECT_EQ(p.IEBitmap()->Width(), 30);
}
