// Black-and-white conversion by error diffusion and local threshold, and picture comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/document/iedocument.h"
#include "imaging/tone_test_util.h"

namespace {

int WhiteCount(TIEBitmap& b) {
  int n = 0;
  // GetPixels_ie1g yields 1 for white, so adding up the pixels counts them.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += b.GetPixels_ie1g(x, y);
  return n;
}

}  // namespace

// ---- error diffusion -------------------------------------------------------------------------------------------------

TEST(FloydSteinberg, WhiteAndBlackStayAndGrayIsHalfWhite) {
  // 0 and 255 are exactly the two output levels, so no error arises that could spread and flip a
  // neighbour. The white picture gives 9 * 5 = 45 pixels.
  for (int v : {0, 255}) {
    auto b = Make24(9, 5, [&](int, int) { return Gray(v); });
    auto p = TDuvarEzProc::CreateFromBitmap(b.get());
    p->ConvertToBW_FloydSteinberg();
    ASSERT_EQ(b->PixelFormat(), ie1g);
    EXPECT_EQ(WhiteCount(*b), v ? 45 : 0) << v;
  }
  auto b = Make24(20, 20, [](int, int) { return Gray(128); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->SetAutoUndo(true);
  p->ConvertToBW_FloydSteinberg();
  EXPECT_TRUE(b->GetPixels_ie1g(0, 0));  // Floor(128.5) >= 128
  // Diffusion keeps the mean brightness: 400 * 128 / 255 is about 201 white pixels. The tolerance
  // covers the error that is lost at the edges.
  EXPECT_NEAR(WhiteCount(*b), 200, 8);
  EXPECT_EQ(p->UndoCaptions(0), String(u"Monochrome"));
}

TEST(FloydSteinberg, RowsAlternateTheirDirection) {
  // Gray 100 in four columns: the first pixel met is black, its error makes the next one white.
  std::vector<TRGB> src(4, Gray(100));
  // One array carries the error that flows into this row, the other collects what it passes to the
  // row below.
  std::vector<double> error(4, 0.0), next(4, 0.0);
  uint8_t row = 0;
  int dir = 1;
  // The call also flips dir, so a caller that runs over the rows gets the alternation without
  // further work.
  fsditherRow(src.data(), &row, error.data(), next.data(), 4, dir);
  // Trace: column 0 is 100, black, and passes on 100 * 7 / 16 = 43.75. Column 1 becomes 143.75,
  // white, with an error of -111.25. Columns 2 and 3 reach about 51 and 122, both below 128 and
  // black. The leftmost pixel is the highest bit, so 0100 gives 0x40.
  EXPECT_EQ(row & 0xF0, 0x40);  // columns 0..3: black, white, ...
  EXPECT_EQ(dir, -1);
  // The pixel straight below receives 5/16 of the error of column 0 and 3/16 of that of column 1:
  // 31.25 - 20.86 = 10.39.
  EXPECT_DOUBLE_EQ(next[0], 100 * 5.0 / 16 + (100 * 7.0 / 16 + 100 - 255) * 3 / 16);
  // With the incoming error back at zero, the direction is the one thing that changed, and the
  // pattern comes out mirrored: 0100 becomes 0010.
  std::fill(error.begin(), error.end(), 0.0);
  row = 0;
  fsditherRow(src.data(), &row, error.data(), next.data(), 4, dir);
  EXPECT_EQ(row & 0xF0, 0x20);  // from the right: column 3 black, column 2 white
  EXPECT_EQ(dir, 1);
}

// ---- local threshold -------------------------------------------------------------------------------------------------

struct WindowCase {
  // Offset of the bright pixel from the tested pixel at (15, 15).
  int dx, dy;
  bool black;
};
// googletest finds this by argument-dependent lookup and prints the offsets instead of the raw
// bytes of the struct.
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.dx << "," << c.dy; }

class LocalThresholdWindow : public testing::TestWithParam<WindowCase> {};

// A bright pixel inside the window raises the min-max threshold above the pixel's gray 100.
TEST_P(LocalThresholdWindow, WinSize15SpansSixBeforeAndSevenAfter) {
  const WindowCase& c = GetParam();
  // With the bright pixel in the window the threshold is (100 + 255) / 2 = 177.5, and the centre
  // at 100 turns black. Without it the threshold is 100, and a pixel equal to its threshold is
  // white. The cases put the bright pixel on the last position inside and on the first one
  // outside.
  auto b = Make24(31, 31, [&](int x, int y) { return x == 15 + c.dx && y == 15 + c.dy ? Gray(255) : Gray(100); });
  // Source and destination may be the same bitmap, which then changes its format to ie1g in place.
  IELocalBinarize(b.get(), b.get(), 15, ietMeanMinMax, 0);
  ASSERT_EQ(b->PixelFormat(), ie1g);
  EXPECT_EQ(!b->GetPixels_ie1g(15, 15), c.black);
}

INSTANTIATE_TEST_SUITE_P(Edges, LocalThresholdWindow,
                         testing::Values(WindowCase{-6, -6, true}, WindowCase{7, 7, true}, WindowCase{-7, 0, false},
                                         WindowCase{0, -7, false}, WindowCase{8, 0, false}, WindowCase{0, 8, false}),
                         [](const testing::TestParamInfo<WindowCase>& i) {
                           // Test names may hold letters, digits and underscores but no minus
                           // sign, so {-7, 0} is named dx_m7_dy_p0.
                           auto n = [](int v) {
                             std::string s = v < 0 ? "m" : "p";
                             return s += std::to_string(std::abs(v));
                           };
                           std::string name = "dx_";
                           name += n(i.param.dx);
                           name += "_dy_";
                           return name += n(i.param.dy);
                         });

TEST(LocalThreshold, UniformPicturesTurnWhiteInEveryMode) {
  for (TIEThreshMode m : {ietMean, ietMedian, ietMeanMinMax}) {
    // Mean, median and min-max middle are all 77 here, equal to the pixels, so this pins that
    // equality counts as white.
    auto b = Make24(12, 9, [](int, int) { return Gray(77); });
    auto p = TDuvarEzProc::CreateFromBitmap(b.get());
    p->ConvertToBWLocalThreshold(5, m, 0);
    EXPECT_EQ(WhiteCount(*b), 12 * 9) << m;
  }
}

TEST(LocalThreshold, WindowShrinksAtTheBorder) {
  // At (0, 0) the window is rows and columns 0..7: 63 pixels of 100 and one of 255, mean 102.
  auto b = Make24(20, 20, [](int x, int y) { return x == 7 && y == 7 ? Gray(255) : Gray(100); });
  // The sum is divided by the 64 pixels that exist, not by the full window: (63 * 100 + 255) / 64
  // = 102.4, just above 100, so the corner turns black.
  IELocalBinarize(b.get(), b.get(), 15, ietMean, 0);
  EXPECT_FALSE(b->GetPixels_ie1g(0, 0));
  // The median of the same window is 100: white.
  auto c = Make24(20, 20, [](int x, int y) { return x == 7 && y == 7 ? Gray(255) : Gray(100); });
  IELocalBinarize(c.get(), c.get(), 15, ietMedian, 0);
  EXPECT_TRUE(c->GetPixels_ie1g(0, 0));
}

TEST(LocalThreshold, WindowBelowTwoChangesNothingAndTakesNoUndo) {
  auto b = Make24(4, 4, [](int x, int) { return Gray(x * 60); });
  auto p = TDuvarEzProc::CreateFromBitmap(b.get());
  p->SetAutoUndo(true);
  // The window size has to be checked before the undo copy is taken and before the format changes,
  // as the two checks below show.
  p->ConvertToBWLocalThreshold(1, ietMean, 0);
  EXPECT_EQ(b->PixelFormat(), ie24RGB);
  EXPECT_EQ(p->UndoCount(), 0);
}

TEST(LocalThreshold, OffsetLowersTheThreshold) {
  auto b = Make24(6, 6, [](int x, int) { return Gray(100 + x); });
  // The offset is subtracted from the mean. The local means lie between 100 and 105, so -20 gives
  // thresholds of 120 to 125, and the brightest pixel is 105.
  IELocalBinarize(b.get(), b.get(), 4, ietMean, -20);  // threshold above every pixel
  EXPECT_EQ(WhiteCount(*b), 0);
}

// ---- comparison ------------------------------------------------------------------------------------------------------

namespace {

struct TDiff {
  double v[10];
  // No measure yields -7 for 8-bit pictures, so a value that is still -7 was never written.
  TDiff() { std::fill(std::begin(v), std::end(v), -7.0); }
  bool Run(TDuvarEzProc& p, TIEBitmap* second) {
    // The values go in pairs, the minimum over the channels at the even index and the maximum
    // after it.
    return p.ComputeImageEquality(second, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
  }
};

std::unique_ptr<TIEBitmap> Picture() { return Make24(8, 5, [](int x, int y) { return Rgb(x * 30, y * 40, 90); }); }

}  // namespace

TEST(ImageEquality, APictureAgainstItself) {
  auto a = Picture(), b = Picture();
  auto p = TDuvarEzProc::CreateFromBitmap(a.get());
  TDiff d;
  EXPECT_TRUE(d.Run(*p, b.get()));
  // Even the signal-to-noise ratio is 0 for equal pictures, where its formula would divide by
  // zero.
  for (double v : d.v) EXPECT_EQ(v, 0.0);
}

TEST(ImageEquality, OneRedValueTenLower) {
  auto a = Picture(), b = Picture();
  b->SetPixels_ie24RGB(3, 2, Rgb(80, 80, 90));  // red 90 -> 80
  auto p = TDuvarEzProc::CreateFromBitmap(a.get());
  TDiff d;
  EXPECT_FALSE(d.Run(*p, b.get()));
  // psnr, mse, rmse, pae, mae as min / max pairs; blue and green equal.
  EXPECT_EQ(d.v[6], 0.0);
  EXPECT_EQ(d.v[7], 10.0);
  // One squared difference of 10 * 10 over 8 * 5 = 40 pixels gives a mean of 2.5, hence the 2.5
  // under the root below, and a ratio of about 44.15 dB.
  EXPECT_DOUBLE_EQ(d.v[3], 100.0 / 40);
  EXPECT_DOUBLE_EQ(d.v[9], 10.0 / 40);
  EXPECT_DOUBLE_EQ(d.v[1], 20 * std::log10(255 / std::sqrt(2.5)));
  // The minimum comes from the equal channels, whose ratio counts as 0, so a 0 here does not mean
  // a bad match.
  EXPECT_EQ(d.v[0], 0.0);
}

TEST(ImageEquality, SizeOrFormatMismatchLeavesTheOutputs) {
  auto a = Picture();
  auto p = TDuvarEzProc::CreateFromBitmap(a.get());
  auto small = Make24(7, 5, [](int, int) { return Gray(0); });
  TIEBitmap gray(8, 5, ie8g);
  for (TIEBitmap* second : {small.get(), &gray}) {
    TDiff d;
    // False is also the answer for comparable pictures that differ; the untouched outputs are what
    // tells the two apart.
    EXPECT_FALSE(d.Run(*p, second));
    for (double v : d.v) EXPECT_EQ(v, -7.0);
  }
}

TEST(CompareWith, SimilarityOverTheCommonArea) {
  auto white = Make24(6, 4, [](int, int) { return Gray(255); });
  auto black = Make24(6, 4, [](int, int) { return Gray(0); });
  auto p = TDuvarEzProc::CreateFromBitmap(white.get());
  EXPECT_EQ(p->CompareWith(white.get()), 1.0);
  EXPECT_EQ(p->CompareWith(black.get()), 0.0);
  // A 3 x 2 picture half black: only its area counts; the map takes its size.
  auto part = Make24(3, 2, [](int x, int) { return x == 0 ? Gray(0) : Gray(255); });
  // It starts at 1 x 1 so that the checks of its size prove that the call resizes it.
  TIEBitmap diff(1, 1, ie8g);
  // Two of the six shared pixels differ by the full range, which leaves 1 - 2/6, about 0.667. The
  // rest of the larger picture does not lower the result.
  EXPECT_NEAR(p->CompareWith(part.get(), &diff), 1 - 2.0 / 6, 1e-12);
  EXPECT_EQ(diff.Width(), 3);
  EXPECT_EQ(diff.Height(), 2);
  EXPECT_EQ(diff.GetPixels_ie8(0, 1), 255);
  EXPECT_EQ(diff.GetPixels_ie8(1, 1), 0);
  TIEBitmap empty;
  // With no common area the result is 0 instead of a division by zero.
  EXPECT_EQ(p->CompareWith(&empty), 0.0);
}

TEST(CompareHistogram, RearrangedPixelsHaveEqualHistograms) {
  auto a = Make24(6, 4, [](int x, int y) { return Rgb(x * 40, y * 50, x + y); });
  // This is the first picture turned by 180 degrees: at (x, y) it has the colour of (5 - x, 3 -
  // y), so each colour occurs equally often in both.
  auto b = Make24(6, 4, [](int x, int y) { return Rgb((5 - x) * 40, (3 - y) * 50, 8 - x - y); });
  auto p = TDuvarEzProc::CreateFromBitmap(a.get());
  for (TIECmpMode m : {iecmpRMSE, iecmpHamming}) {
    // Here 1 means equal, whereas the RMSE form of IECompareHistograms used below gives 0 for
    // equal counts.
    EXPECT_EQ(p->CompareHistogramWith(b.get(), m, false), 1.0) << m;
    EXPECT_EQ(p->CompareHistogramWith(b.get(), m, true), 1.0) << m;
  }
}

TEST(CompareHistogram, CountsPerMode) {
  TIEHistogram h1(4), h2(4);
  const uint32_t c1[4] = {1, 2, 3, 4}, c2[4] = {1, 2, 5, 4};
  for (int i = 0; i < 4; ++i) {
    h1[size_t(i)].R = c1[i];
    h2[size_t(i)].R = c2[i];
  }
  // One bin of four differs, so the share is 0.25.
  EXPECT_DOUBLE_EQ(IECompareHistograms(h1, h2, iecmpHamming, 0), 0.25);
  // The sole difference is 2, so the root of the mean square is 1. It is divided by the spread of
  // the counts over both histograms, largest 5 minus smallest 1.
  EXPECT_DOUBLE_EQ(IECompareHistograms(h1, h2, iecmpRMSE, 0), std::sqrt(4.0 / 4) / (5 - 1));
  // Means 2.5 and 3: products 3, 0.5, 1, 1.5.
  EXPECT_DOUBLE_EQ(IECompareHistograms(h1, h2, iecmpCovariance, 0), 1.5);
  // Equal counts everywhere compare as 0.
  EXPECT_EQ(IECompareHistograms(h1, h1, iecmpRMSE, 1), 0.0);
}
