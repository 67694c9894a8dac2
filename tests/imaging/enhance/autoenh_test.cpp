// Automatic colour equalisation, automatic sharpening, multi-scale Retinex and luminance enhancement:
// documented values on small fixtures, progress sequences, and the refusals that keep the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/bitmap_test_util.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/frame/duvarezproc.h"
#include "imaging/proc/colour/iecoloradj.h"
#include "imaging/proc/enhance/ieautoenh.h"
#include "imaging/proc/morphology/ieedges.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/proc/filters/iesharpen.h"
#include "imaging/util/iesettings.h"
#include "imaging/util/iesimd.h"
#include "platform/core/SysUtils.h"
#include "imaging/proc_test_util.h"
#include "imaging/tone_test_util.h"

namespace {

// A picture with a soft bright disc, so that the edge detector finds an outline.
std::unique_ptr<TIEBitmap> Disc(int w, int h) {
  // The disc has a radius of a quarter of the width; at 40x30 that is 10 pixels around (20, 15).
  // Red holds the plain step from 40 to 220, while green and blue wrap at 256 and so add jumps of
  // their own: inside the disc green is 220 + 36 = 256, hence 0, at x = 12.
  return Make24(w, h, [&](int x, int y) {
    const double d = std::hypot(x - w / 2.0, y - h / 2.0);
    const int v = d < w / 4.0 ? 220 : 40;
    return Rgb(v, (v + x * 3) % 256, (v + y * 5) % 256);
  });
}

// Holds the process-wide worker limit for a scope and restores the former one on exit, so a test
// that fails early does not change the conditions of those after it.
struct TThreadsScope {
  int32_t keep;
  explicit TThreadsScope(int32_t n) : keep(IEGlobalSettings().ImageProcMaxThreads()) {
    IEGlobalSettings().SetImageProcMaxThreads(n);
  }
  ~TThreadsScope() { IEGlobalSettings().SetImageProcMaxThreads(keep); }
};

}  // namespace

// ---- ACE ----

TEST(ACE, SlopeOrCutZeroMakesTheEqualisedCopyBlack) {
  // Each pair sets one of the two parameters to zero and keeps the other at its usual value, 20 or
  // 25, so either zero alone has to turn the picture black.
  for (auto [slope, cut] : {std::pair{0, 25}, std::pair{20, 0}}) {
    // A subsampled size above the width: step 1, each pixel finds itself in its window, so all map to 0.
    TProcOn t(Sample(9, 7));
    t.p->AutoDuvarEzhance1(100, slope, cut, 2);
    for (const TRGB& c : Pixels(*t.b)) ASSERT_EQ(c, Gray(0)) << slope << " " << cut;
  }
}

TEST(ACE, StepOneEqualisesEachChannelToTheFullRange) {
  // Every channel value occurs once, so each pixel's own pair is the nearest one above and below.
  auto b = Make24(6, 4, [](int x, int y) { return Rgb(100 + x + 6 * y, 120 + 2 * x + 12 * y, 90 + 6 * y + x); });
  // With 6x4 pixels the term x + 6 * y runs from 0 to 23, so the channels span 100..123, 120..166
  // and 90..113. None of them wraps or reaches an end of the range by itself; the full range
  // asserted below has to come from the equalisation.
  IEACE(b.get(), 50, 20, 25, 2);
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (const TRGB& c : Pixels(*b)) {
    const int v[3] = {c.b, c.g, c.r};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::min(lo[i], v[i]);
      hi[i] = std::max(hi[i], v[i]);
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lo[i], 0) << i;
    EXPECT_EQ(hi[i], 255) << i;
  }
}

TEST(ACE, RefusedSizesLeaveThePicture) {
  struct Case {
    int w, h, size;
  };
  // Size 0 divides by zero; a picture lower than the step (100 / 10) has no subsampled row.
  for (const Case& c : {Case{10, 10, 0}, Case{10, 10, -3}, Case{100, 5, 10}}) {
    auto b = Sample(c.w, c.h);
    // The pixels are copied before the call because IEACE works in place and has no result to
    // test; an unchanged picture is the sign of a refusal.
    const auto before = Pixels(*b);
    IEACE(b.get(), c.size, 20, 25, 2);
    EXPECT_EQ(Pixels(*b), before) << c.w << "x" << c.h << " " << c.size;
  }
}

TEST(ACE, ProgressRunsFromZeroTo99ThenTheFrameEnds) {
  // A height of 100 gives the second half of the progress two rows per percent, enough for each
  // value from 50 to 99 to appear.
  TProcOn t(Sample(40, 100));
  std::vector<int> per;
  t.p->OnProgress = [&](TObject*, int p) { per.push_back(p); };
  t.p->AutoDuvarEzhance1(20, 20, 25, 2);
  ASSERT_FALSE(per.empty());
  EXPECT_EQ(per.front(), 0);
  EXPECT_EQ(per.back(), 100);
  // A sorted sequence may still hold repeats; the exact comparison below is what rules them out
  // for the second half.
  EXPECT_TRUE(std::is_sorted(per.begin(), per.end()));
  std::vector<int> lut;
  // The value 100 is left out because it marks the end of the frame's operation, not a row of the
  // lookup.
  for (int p : per)
    if (p >= 50 && p < 100) lut.push_back(p);
  std::vector<int> expected;
  for (int p = 50; p <= 99; ++p) expected.push_back(p);
  EXPECT_EQ(lut, expected);
}

TEST(LLLUT, MissingPairsAreTheEndsOfTheRange) {
  // One subsampled pixel, original 100, equalised 50.
  auto so = Make24(1, 1, [](int, int) { return Gray(100); });
  // The two one-pixel pictures form a single pair, original 100 to equalised 50. With so few
  // entries, an input above or below 100 lacks a neighbour on one side.
  auto sf = Make24(1, 1, [](int, int) { return Gray(50); });
  const int in[] = {40, 100, 200};
  auto b = Make24(3, 1, [&](int x, int) { return Gray(in[x]); });
  IELLLUT(so.get(), sf.get(), b.get(), 2, {}, nullptr, 0, 100.0);
  // 40: (0, 0) .. (100, 50) gives 50 * 40 / 100 = 20; 100: 50; 200: (100, 50) .. (255, 255) gives
  // 205 * 100 / 155 + 50 = 182.26.
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), Gray(20));
  EXPECT_EQ(b->GetPixels_ie24RGB(1, 0), Gray(50));
  EXPECT_EQ(b->GetPixels_ie24RGB(2, 0), Gray(182));
}

// The lookup as written: each pixel searches its window directly.
std::vector<TRGB> ReferenceLLLUT(TIEBitmap& so, TIEBitmap& sf, TIEBitmap& b, int nb) {
  const int W = b.Width(), H = b.Height(), sw = so.Width(), sh = so.Height();
  // The cell size comes from the widths and serves rows as well, so the picture may reach below
  // the last subsampled row. At 20x15 over 10x6 cells of 2 pixels, row 14 has B = 7 and its window
  // starts at row 6, past the last one, 5. No pair is found, and the end points (0, 0) and (255,
  // 255) return the value unchanged.
  const double d = double(W) / sw;
  std::vector<TRGB> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int B = Trunc(y / d), E = Trunc(x / d);
      TRGB px = b.GetPixels_ie24RGB(x, y);
      // The three channels are read as bytes. The same index is used in all three pictures, so the
      // order of the channels in memory does not matter here.
      uint8_t* ch = reinterpret_cast<uint8_t*>(&px);
      for (int c = 0; c < 3; ++c) {
        const int t = ch[c];
        // The starting distances exceed any difference of two bytes, so the first candidate on
        // either side is accepted. The other four values are the ends of the range, which stand
        // when a side has no candidate.
        int bu = 100000, bl = 100000, oU = 255, eU = 255, oL = 0, eL = 0;
        for (int r = std::max(0, B - 1); r <= std::min(sh - 1, B + 1); ++r)
          for (int col = std::max(0, E - nb); col <= std::min(sw - 1, E + nb); ++col) {
            TRGB o = so.GetPixels_ie24RGB(col, r), e = sf.GetPixels_ie24RGB(col, r);
            const int ov = reinterpret_cast<uint8_t*>(&o)[c], ev = reinterpret_cast<uint8_t*>(&e)[c];
            // The strict comparison keeps the first of several equal originals, in order of rows
            // and then columns. Their equalised values can differ, so the tested lookup has to
            // settle ties the same way.
            if (ov >= t && ov - t < bu) bu = ov - t, oU = ov, eU = ev;
            // An original equal to t qualifies both here and in the line above, so the same entry
            // then serves as upper and lower neighbour.
            if (ov <= t && t - ov < bl) bl = t - ov, oL = ov, eL = ev;
          }
        // Linear interpolation between the two neighbours. When both are the same entry the
        // divisor would be 0; the lower bound of 1 avoids that, and since t - oL is 0 the result
        // is eL. For (100, 50) on both sides and t = 100 this is 0 / 1 + 50 = 50.
        ch[c] = uint8_t(std::clamp(Round(double((eU - eL) * (t - oL)) / std::max(1, oU - oL) + eL), 0, 255));
      }
      out.push_back(px);
    }
  return out;
}

TEST(LLLUT, LargeAndSmallCellsGiveTheLookupAsWritten) {
  for (int w : {20, 90}) {  // cells 2 and 9 pixels wide
    auto so = Make24(10, 6, [](int x, int y) { return Rgb((x * 37 + y * 11) % 256, (x * 5 + y * 60) % 256, 100); });
    // The equalised values neither rise with the originals nor stay distinct, so eU may be below
    // eL and a wrongly chosen neighbour shows in the result.
    auto sf = Make24(10, 6, [](int x, int y) { return Rgb((x * 91 + y) % 256, (y * 40) % 256, 30 + x); });
    auto b = Sample(w, w * 6 / 10 + 3);
    // The reference has to be computed first, because IELLLUT writes its result over the picture
    // it reads.
    const auto expected = ReferenceLLLUT(*so, *sf, *b, 1);
    IELLLUT(so.get(), sf.get(), b.get(), 1, {}, nullptr, 0, 100.0);
    EXPECT_EQ(Pixels(*b), expected) << w;
  }
}

TEST(LLLUT, ReportsEachValueOnceFromTheOffset) {
  auto so = Make24(1, 1, [](int, int) { return Gray(10); });
  // One hundred rows share a span of 50 percent, so two rows fall on each value. Starting from 50,
  // the last row gives 50 + 99 * 50 / 100, cut to 99; 100 is not reported.
  auto b = Make24(1, 100, [](int, int) { return Gray(10); });
  std::vector<int> per;
  IELLLUT(so.get(), so.get(), b.get(), 1, [&](TObject*, int p) { per.push_back(p); }, nullptr, 50, 50.0);
  std::vector<int> expected;
  for (int p = 50; p <= 99; ++p) expected.push_back(p);
  EXPECT_EQ(per, expected);
}

// ---- automatic sharpening ----

TEST(AutoSharp, IntensityZeroLeavesThePicture) {
  TProcOn t(Disc(30, 24));
  const auto before = Pixels(*t.b);
  t.p->AutoSharp(0, 0.035);
  EXPECT_EQ(Pixels(*t.b), before);
}

TEST(AutoSharp, EveryPixelIsSharpAtWithItsEdgeAmount) {
  auto src = Disc(40, 30);
  // The reference: the edge map blurred, then SharpAt pixel by pixel.
  TIEBitmap edge;
  TProgressRec quiet;
  _IEEdgeDetect_ShenCastan(src.get(), &edge, 0.035, 0.9, 7, 0, true, quiet);
  // The detector yields one bit per pixel. The conversion to 8-bit grey makes room for the
  // intermediate levels of the blur, and allows the map to be read below as one byte per pixel.
  ASSERT_TRUE(edge.ConvertToPixelFormat(ie8g));
  _IEGBlur(&edge, 4.0);
  // The result goes into a separate picture, since SharpAt reads neighbours from the source and
  // must not meet pixels already sharpened.
  TIEBitmap expected(40, 30, ie24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const int e = static_cast<uint8_t*>(edge.GetScanLine(y))[x];
      // The amount falls as the blurred map rises: a map value of 0 gives the full 68, 255 gives
      // 0, and 128 gives 127 / 255 * 68 = 33.87, rounded to 34.
      SharpAt(src.get(), &expected, x, y, Round((255 - e) / 255.0 * 68), 4);
    }
  for (int threads : {1, 4}) {
    TThreadsScope scope(threads);
    // Sharpening works in place, so each worker count starts from a new disc, equal to the source
    // of the reference.
    auto b = Disc(40, 30);
    IEAutoSharp(b.get(), 68, 0.035);
    EXPECT_EQ(Pixels(*b), Pixels(expected)) << threads;
  }
}

TEST(AutoSharp, OnePixelWidePicturesHaveNoNeighbours) {
  auto b = Make24(1, 3, [](int, int y) { return Gray(50 + y * 10); });
  // The destination is separate from the source. The pixel asked for is the middle one, with value
  // 60 and a neighbour above and below but none to the left or right.
  TIEBitmap d(1, 3, ie24RGB);
  SharpAt(b.get(), &d, 0, 1, 10, 4);
  EXPECT_EQ(d.GetPixels_ie24RGB(0, 1), Gray(120));  // Trunc(60 * (1 + 1))
  // For the whole operation it is enough here that it returns and keeps the width; the pixel
  // values at such sizes are not compared.
  IEAutoSharp(b.get(), 50, 0.035);
  EXPECT_EQ(b->Width(), 1);
}

// ---- Retinex ----

TEST(RetinexScales, FollowTheCountAndCurve) {
  struct Case {
    int count, curve, high;
    std::vector<float> scales;
  };
  // Half the highest scale and the whole of it serve for two scales whatever the curve: 102 gives
  // 51 and 102. Four scales with curve 2 start at 2 and rise by 102 / 4 = 25.5. Three scales with
  // curve 0 and a highest of 10 are 2 + 8^(i / 3), that is 3, 4 and 6. The unknown curve 5 leaves
  // the entries after the first two at zero.
  for (const Case& c : {Case{1, 2, 102, {51}}, Case{2, 0, 102, {51, 102}}, Case{2, 7, 10, {5, 10}},
                        Case{4, 2, 102, {2, 27.5f, 53, 78.5f}}, Case{4, 5, 102, {51, 102, 0, 0}},
                        Case{3, 0, 10, {3, 4, 6}}}) {
    // The buffer starts at -1, so an entry the function fails to write differs from the zeros
    // expected for an unknown curve. Two entries more than the count are provided.
    std::vector<float> s(size_t(c.count) + 2, -1.0f);
    IERetinexScales(c.count, c.curve, c.high, s.data());
    for (size_t i = 0; i < c.scales.size(); ++i)
      EXPECT_NEAR(s[i], c.scales[i], 1e-4) << c.count << "/" << c.curve << "/" << c.high << " #" << i;
  }
}

TEST(Retinex, LogarithmOfNonPositiveIsThatOfTheSmallestDouble) {
  // The smallest positive double is about 4.94e-324, and its natural logarithm about -744.44. Zero
  // and negative input therefore give a finite number, not minus infinity or NaN.
  EXPECT_NEAR(IELN(0), -744.44, 0.01);
  EXPECT_NEAR(IELN(-5), -744.44, 0.01);
  EXPECT_DOUBLE_EQ(IELN(1), 0.0);
}

TEST(Retinex, NarrowestCoefficientsHaveUnitGain) {
  float B, b[3];
  CalcCoef(0, B, b);
  // In a recursive filter each output is B times the input plus b times the three outputs before
  // it. When the four coefficients add up to 1, a constant input is its own steady output, so the
  // blur neither brightens nor darkens a flat area.
  EXPECT_NEAR(B + b[0] + b[1] + b[2], 1.0f, 1e-6);
  // A constant line stays constant.
  std::vector<float> line(20, 7.0f), out(20);
  // The filter's working buffer takes three doubles per sample, hence 60 for a line of 20.
  std::vector<double> work(60);
  CalcCoef(3.0f, B, b);
  GaussX(line.data(), out.data(), work.data(), 20, B, b);
  for (float v : out) EXPECT_NEAR(v, 7.0f, 1e-3);
}

TEST(Retinex, MeanAndDeviation) {
  const float v[] = {1, 2, 3, 4};
  float m, d;
  CalcMeanVar(v, 4, m, d);
  EXPECT_FLOAT_EQ(m, 2.5f);
  // The squared distances from 2.5 add up to 2.25 + 0.25 + 0.25 + 2.25 = 5. Division by the count
  // of 4 gives 1.25; dividing by 3, as for a sample estimate, would fail here.
  EXPECT_NEAR(d, std::sqrt(1.25f), 1e-6);
}

TEST(Retinex, AGreyPictureStaysGreyWithLuminance) {
  // The grey values lie between 20 and 219, so the picture has no pure black or white, and equal
  // channels in the result are not merely the effect of clipped input.
  TProcOn t(Make24(20, 16, [](int x, int y) { return Gray((x * 11 + y * 7) % 200 + 20); }));
  t.p->AutoDuvarEzhance2(3, 2, 1.8, 30, true);
  for (const TRGB& c : Pixels(*t.b)) {
    ASSERT_EQ(c.r, c.g);
    ASSERT_EQ(c.g, c.b);
  }
}

TEST(Retinex, VarianceZeroGivesNearlyOnlyBlackAndWhite) {
  TProcOn t(Sample(24, 18));
  t.p->AutoDuvarEzhance2(3, 2, 0, 20, false);
  int extremes = 0, total = 0;
  for (const TRGB& c : Pixels(*t.b))
    for (int v : {c.r, c.g, c.b}) {
      ++total;
      // Each comparison adds 0 or 1. There are 24 * 18 * 3 = 1296 channel values, so more than 972
      // of them have to sit at an end of the range.
      extremes += v == 0 || v == 255;
    }
  EXPECT_GT(extremes, total * 3 / 4);
}

TEST(Retinex, RefusedParametersLeaveThePicture) {
  struct Case {
    int count, curve;
    double variance;
    int high;
  };
  // The rows cover a count below one, highest scales too low for curves 0 and 1, and variances
  // that are no use as a float: NaN, and 1e300, which is finite as a double but far above the
  // largest float, about 3.4e38.
  for (const Case& c : {Case{0, 2, 1.8, 200}, Case{-1, 2, 1.8, 200}, Case{3, 0, 1.8, 2}, Case{3, 1, 1.8, 1},
                        Case{3, 2, NAN, 200}, Case{3, 2, 1e300, 200}}) {
    TProcOn t(Sample(10, 8));
    const auto before = Pixels(*t.b);
    t.p->AutoDuvarEzhance2(c.count, c.curve, c.variance, c.high, false);
    EXPECT_EQ(Pixels(*t.b), before) << c.count << " " << c.curve << " " << c.variance << " " << c.high;
  }
}

TEST(Retinex, SameResultForAnyWorkerCount) {
  std::vector<TRGB> r[2];
  int i = 0;
  for (int threads : {1, 4}) {
    TThreadsScope scope(threads);
    // The picture is made inside the loop because IERetinex overwrites it; both runs must start
    // from the same pixels.
    auto b = Sample(64, 48);
    IERetinex(b.get(), 3, 2, 1.8f, 40, false);
    r[i++] = Pixels(*b);
  }
  EXPECT_EQ(r[0], r[1]);
}

// The two-dimensional blur filters lines side by side in vector lanes: every lane count, kernel family and
// worker count gives the bits of filtering each row with GaussX and then each column with GaussY, also for
// sizes that leave lanes spare, zero and negative samples, and both ends of the sigma range.
TEST(Retinex, DoGaussIsRowsThenColumnsOneByOne) {
  struct Case {
    int w, h;
    float sigma;
  };
  for (const Case& c : {Case{1, 1, 3}, Case{1, 17, 3}, Case{17, 1, 0.3f}, Case{15, 16, 1}, Case{33, 7, 100},
                        Case{40, 35, 12}, Case{3, 2, 200}}) {
    const size_t n = size_t(c.w) * c.h;
    std::vector<float> src(n);
    // The remainders 0..22, less 5 and times 0.37, give samples from -1.85 to 6.29, with exact
    // zeros among them.
    for (size_t i = 0; i < n; ++i) src[i] = float(int((i * 7919) % 23) - 5) * 0.37f;
    float B, b[3];
    CalcCoef(c.sigma, B, b);
    std::vector<float> expected(n);
    // Rows and columns share this buffer, so it is sized at three doubles per sample of the longer
    // side.
    std::vector<double> work(size_t(3) * std::max(c.w, c.h));
    for (int y = 0; y < c.h; ++y) GaussX(&src[size_t(y) * c.w], &expected[size_t(y) * c.w], work.data(), c.w, B, b);
    // Columns are filtered in place, with the picture width as the stride, and start from the
    // finished rows. The two passes round differently when swapped, so their order is part of the
    // expected bits.
    for (int x = 0; x < c.w; ++x) GaussY(&expected[size_t(x)], c.w, &expected[size_t(x)], c.w, work.data(), c.h, B, b);
    for (int level : {0, 2, 3})
      for (int threads : {1, 3}) {
        TIEVectorLevelScope vl(level);
        TThreadsScope scope(threads);
        // Filling the output with -1 beforehand exposes samples that the blur leaves unwritten,
        // for example in a partly used group of lanes.
        std::vector<float> got(n, -1.0f);
        DoGauss(src.data(), got.data(), c.w, c.h, B, b);
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and
        // no rounding tolerance hides a difference between kernels.
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), n * sizeof(float)))
            << c.w << "x" << c.h << " sigma " << c.sigma << " level " << level << " threads " << threads;
      }
  }
}

// ---- luminance enhancement ----

TEST(LuminanceEnhancement, FilterCoefficientsForBothStages) {
  struct Case {
    double sigma, a1, a2, a3, B;
  };
  // The last number of each row is 1 less the other three: 1 - (1.692882 - 1.010548 + 0.214760) =
  // 0.102906 for sigma 3.
  for (const Case& c : {Case{3.0, 1.692882, -1.010548, 0.214760, 0.102906},
                        Case{1.5, 0.892601, -0.296652, 0.039088, 0.364963}}) {
    TISCommonData ctx;
    ISYvVfilterCoef(ctx, c.sigma);
    EXPECT_NEAR(ctx.filter[2], c.a1, 2e-6) << c.sigma;
    EXPECT_NEAR(ctx.filter[1], c.a2, 2e-6) << c.sigma;
    EXPECT_NEAR(ctx.filter[0], c.a3, 2e-6) << c.sigma;
    EXPECT_NEAR(ctx.filter[3], c.B, 2e-6) << c.sigma;
    // The array is symmetric around the gain in entry 3: entries 4 and 6 repeat 2 and 0. The
    // repeats are compared exactly, whereas computed values get a tolerance.
    EXPECT_EQ(ctx.filter[4], ctx.filter[2]);
    EXPECT_EQ(ctx.filter[6], ctx.filter[0]);
    EXPECT_NEAR(ctx.filter[3], 1 - (ctx.filter[0] + ctx.filter[1] + ctx.filter[2]), 1e-12);
  }
}

TEST(LuminanceEnhancement, AConstantRowPassesGaussXAndAColumnGainsTheHalfMean) {
  TISCommonData ctx;
  ISYvVfilterCoef(ctx, 3.0);
  // The boundary matrix follows the coefficients held in the same context, so this call comes
  // after ISYvVfilterCoef and has to be repeated whenever sigma changes.
  ISTriggsM(ctx);
  TIEBitmap plane(12, 10, ie32f);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) static_cast<float*>(plane.GetScanLine(y))[x] = 0.25f;
  auto gx = ISGaussX(ctx, &plane);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_NEAR(static_cast<float*>(gx->GetScanLine(y))[x], 0.25f, 1e-5) << x;
  // The vertical pass adds this field to its result: 0.25 + 0.125 = 0.375. It takes the original
  // plane, not gx, so the sum does not depend on the horizontal pass.
  ctx.MeanLuminance2 = 0.125;
  auto gy = ISGaussY(ctx, &plane);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) ASSERT_NEAR(static_cast<float*>(gy->GetScanLine(y))[x], 0.375f, 1e-5) << y;
}

TEST(LuminanceEnhancement, GammaTableAndBlackCountingAsOne) {
  uint8_t lut[256];
  // Gamma 1 has the exponent 1, which must return each of the 256 values exactly, without a
  // rounding slip.
  ISBuildLUT(1.0, lut);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(lut[i], i);
  ISBuildLUT(2.2, lut);
  EXPECT_EQ(lut[0], 0);
  EXPECT_EQ(lut[255], 255);
  // With the exponent 1 / 2.2, 64 becomes 255 * 0.5335 = 136.03, rounded to 136, so a gamma above
  // 1 brightens the middle tones while both ends stay fixed.
  EXPECT_EQ(lut[64], Round(255 * std::pow(64 / 255.0, 1 / 2.2)));
}

TEST(LuminanceEnhancement, ProgressRunsInStepsOfEightThenTheFrameEnds) {
  TProcOn t(Sample(20, 12));
  std::vector<int> per;
  t.p->OnProgress = [&](TObject*, int p) { per.push_back(p); };
  t.p->AutoDuvarEzhance3(0.35, 80);
  ASSERT_FALSE(per.empty());
  EXPECT_EQ(per.front(), 0);
  EXPECT_EQ(per.back(), 100);
  EXPECT_TRUE(std::is_sorted(per.begin(), per.end()));
  // The enhancement itself stops at 88; the 100 after it is the frame's closing report.
  EXPECT_EQ(per[per.size() - 2], 88);
  for (int mark : {8, 16, 24, 32, 40, 48, 64, 72, 80})
    EXPECT_NE(std::find(per.begin(), per.end(), mark), per.end()) << mark;
  EXPECT_EQ(std::find(per.begin(), per.end(), 89), per.end());
  // Each percent once: rows that leave it where it was are not reported.
  EXPECT_EQ(std::adjacent_find(per.begin(), per.end()), per.end());
}

// The enhancement works its stages row by row in fewer planes; it gives the bytes and the progress of the
// steps run one after another on whole planes.
TEST(LuminanceEnhancement, SameBytesAndProgressAsTheStepsOneByOne) {
  struct Case {
    int w, h;
    double gamma;
    int saturation;
  };
  for (const Case& c : {Case{1, 1, 0.35, 80}, Case{1, 6, 0.35, 80}, Case{7, 1, 1.2, 10}, Case{23, 17, 0.35, 80},
                        Case{40, 31, 0.8, -30}}) {
    std::vector<int> expectedProgress, progress;
    auto ref = Sample(c.w, c.h);
    // The context carries the filter coefficients, the mean luminance and the progress from step
    // to step, so the steps below depend on their order and cannot share it with another run.
    TISCommonData ctx;
    ctx.pr.fOnProgress = [&](TObject*, int p) { expectedProgress.push_back(p); };
    ctx.pr.per1 = 0.09;
    // The work is done on a picture 8 columns and 8 rows larger, so a 1x1 case is filtered at 9x9.
    // The last Resize uses the same anchors to return to the original size.
    ref->Resize(c.w + 8, c.h + 8, 0.5, 255, iehRight, ievTop);
    auto lum = ISMakeLuminanceBitmap(ctx, ref.get());
    ISYvVfilterCoef(ctx, 3.0);
    ISTriggsM(ctx);
    auto x0 = ISGaussX(ctx, lum.get());
    auto x1 = ISGaussY(ctx, x0.get());
    auto nr = ISNRprocess(ctx, lum.get(), x1.get());
    // The second stage overwrites the coefficients of the first, so both passes with sigma 3 must
    // be complete by now. It blurs the output of the first stage, not the original luminance.
    ISYvVfilterCoef(ctx, 1.5);
    ISTriggsM(ctx);
    auto x01 = ISGaussX(ctx, nr.get());
    auto x02 = ISGaussY(ctx, x01.get());
    auto nr2 = ISNRprocess(ctx, nr.get(), x02.get());
    // The colours come back from the enlarged picture together with the luminance before and after
    // enhancement, which is why ref and lum have to stay unchanged up to here.
    auto r = ISRestoreChrominance(ctx, 2.2, c.gamma, ref.get(), lum.get(), nr2.get());
    IEAdjustSaturation(r.get(), c.saturation, ctx.pr);
    r->Resize(c.w, c.h, 0.5, 255, iehRight, ievTop);

    auto b = Sample(c.w, c.h);
    IELuminanceEnhancement(b.get(), c.gamma, c.saturation, [&](TObject*, int p) { progress.push_back(p); });
    // The handler hears each percent of the steps once.
    expectedProgress.erase(std::unique(expectedProgress.begin(), expectedProgress.end()), expectedProgress.end());
    EXPECT_EQ(Pixels(*b), Pixels(*r)) << c.w << "x" << c.h;
    EXPECT_EQ(progress, expectedProgress) << c.w << "x" << c.h;
  }
}

TEST(LuminanceEnhancement, KeepsSizeAndAlpha) {
  TProcOn t(Sample(15, 11));
  t.b->AlphaChannel()->Fill(77.0);
  // One odd value away from the diagonal shows whether the alpha channel was shifted or transposed
  // while the colours were worked on at the larger size; a uniform channel would hide that.
  t.b->AlphaChannel()->SetPixels_ie8(3, 4, 5);
  t.p->AutoDuvarEzhance3(0.35, 80);
  EXPECT_EQ(t.b->Width(), 15);
  EXPECT_EQ(t.b->Height(), 11);
  ASSERT_TRUE(t.b->HasAlphaChannel());
  EXPECT_EQ(t.b->GetAlpha(0, 0), 77);
  EXPECT_EQ(t.b->GetAlpha(3, 4), 5);
}

TEST(LuminanceEnhancement, AGreyPictureStaysGreyAtFullSaturation) {
  // The grey values run from 0 to 188 and have no colour to strengthen, so any difference between
  // channels would come from rounding them unequally.
  TProcOn t(Make24(10, 9, [](int x, int y) { return Gray(x * 20 + y); }));
  t.p->AutoDuvarEzhance3(1.0, 100);
  for (const TRGB& c : Pixels(*t.b)) {
    ASSERT_EQ(c.r, c.g);
    ASSERT_EQ(c.g, c.b);
  }
}

TEST(LuminanceEnhancement, GammaNotPositiveOrNotFiniteLeavesThePicture) {
  // NAN and INFINITY are float constants, and the casts give the list a single element type. NaN
  // needs its own case because it compares false with everything, so a plain test for gamma <= 0
  // does not catch it.
  for (double g : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    TProcOn t(Sample(8, 6));
    const auto before = Pixels(*t.b);
    t.p->AutoDuvarEzhance3(g, 80);
    EXPECT_EQ(Pixels(*t.b), before) << g;
  }
}

// ---- empty pictures ----

TEST(EmptyPictures, EveryOperationLeavesThemAndMeasuresAnswerNeutralValues) {
  TIEBitmap b;
  // This picture has a pixel format but no pixels, and goes straight to the operations. The
  // default-constructed one further down takes the way through the frame instead.
  b.Allocate(0, 0, ie24RGB);
  IEACE(&b, 60, 20, 25, 2);
  IEAutoSharp(&b, 68, 0.035);
  IERetinex(&b, 3, 2, 1.8f, 200, true);
  IELuminanceEnhancement(&b, 0.35, 80);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  TProcOn t(std::make_unique<TIEBitmap>());
  t.p->AutoDuvarEzhance1(60, 20, 25, 2);
  t.p->AutoDuvarEzhance2(3, 2, 1.8, 200, true);
  t.p->AutoDuvarEzhance3(0.35, 80);
  t.p->AutoSharp(68, 0.035);
  EXPECT_EQ(t.b->Width(), 0);
}

TEST(Retinex, AnAbsurdScaleCountIsRefused) {
  auto b = Sample(6, 4);
  const auto before = Pixels(*b);
  IERetinex(b.get(), 65537, 2, 1.8f, 200, true);
  EXPECT_EQ(Pixels(*b), before);
}

// ---- operations that cannot have their planes ----

namespace {
// The bytes of every row, in any pixel format.
std::vector<uint8_t> RowBytes(TIEBitmap& b) {
  std::vector<uint8_t> r;
  // Row padding is left out, since its content is not part of the picture. The formats compared
  // below, 24 and 8 bits, give whole bytes per row.
  const size_t n = size_t(b.Width()) * size_t(b.BitCount()) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(b.GetScanLine(y));
    r.insert(r.end(), p, p + n);
  }
  return r;
}
}  // namespace

// Each raises a memory error before it touches the picture, and the failed operation leaves the picture
// (in the format it had before the frame converted it) and both undo lists as they were.
TEST(AutoEnhance, PlanesThatCannotBeHadRaiseAndLeaveThePictureAndTheUndoLists) {
  struct Case {
    const char* name;
    // A plain function pointer is enough: the lambdas in the table capture nothing and so convert
    // to it.
    void (*run)(TDuvarEzProc&);
    int64_t most;  // the largest limit at which the operation's planes cannot be had
  };
  const Case cases[] = {
      {"Retinex", [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(3, 2, 1.8, 40, false); }, 64 << 10},
      {"RetinexLuminance", [](TDuvarEzProc& p) { p.AutoDuvarEzhance2(3, 2, 1.8, 40, true); }, 64 << 10},
      {"LuminanceEnhancement", [](TDuvarEzProc& p) { p.AutoDuvarEzhance3(0.35, 80); }, 64 << 10},
      {"AutoSharp", [](TDuvarEzProc& p) { p.AutoSharp(68, 0.035); }, 1 << 10},
  };
  // The grey picture's limit lets the frame convert it (57,600 bytes) but not the planes that follow.
  const std::pair<TIEPixelFormat, int64_t> limits[] = {{ie24RGB, 1 << 10}, {ie24RGB, 64 << 10}, {ie8g, 64 << 10}};
  for (const Case& c : cases)
    for (const auto& [pf, limit] : limits) {
        // Above its own largest limit an operation could get its planes and succeed. AutoSharp
        // therefore runs under 1 KiB alone, the others under all three entries.
        if (limit > c.most) continue;
        TUndoProcOn t(Sample(160, 120));
        // Room for two entries means that an undo entry left behind by the failed operation shows
        // up as a count of 2, where a limit of 1 could hide it by dropping the older one.
        t.p.SetUndoLimit(2);
        // One entry on each list: two operations, one undone.
        t.p.Negative();
        t.p.Negative();
        t.p.Undo(true);
        ASSERT_EQ(t.p.UndoCount(), 1);
        ASSERT_EQ(t.p.RedoCount(), 1);
        // The format is changed on the bitmap directly, after the lists have been set up, so it is
        // no undoable step of its own.
        ASSERT_TRUE(t.b->ConvertToPixelFormat(pf));
        TIEBitmap before;
        // The copy is taken before the limit applies, as it needs memory itself.
        before.Assign(t.b.get());
        {
          // The limit ends with this block, so the comparisons afterwards can allocate freely.
          TAllocLimitScope lim(limit);
          try {
            c.run(t.p);
            // Reached when the operation returns normally. The failure is recorded without leaving
            // the test, so the state checks still run.
            ADD_FAILURE() << c.name << " " << limit << ": no error";
          } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("memory"), std::string::npos)
                << c.name << " " << pf << " " << limit << ": " << e.what();
          }
        }
        // The format is checked apart from the bytes, because RowBytes derives its row length from
        // it.
        EXPECT_EQ(t.b->PixelFormat(), pf) << c.name;
        EXPECT_EQ(RowBytes(*t.b), RowBytes(before)) << c.name << " " << limit;
        EXPECT_EQ(t.p.UndoCount(), 1) << c.name << " " << limit;
        EXPECT_EQ(t.p.RedoCount(), 1) << c.name << " " << limit;
      }
}
