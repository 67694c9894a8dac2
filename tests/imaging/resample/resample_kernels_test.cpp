// Kernels, weight lists, size rules and the small tables of the resamplers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/proc/resample/ieresample.h"
#include "imaging/proc/geometry/ierotate.h"

namespace {

// The sample points lie on and around the breaks of the piecewise formulas (0.5, 1, 1.5, 2 and 3)
// on both sides of zero, so a < swapped for <= shows up wherever the pieces differ.
TEST(ResampleKernels, ValuesFollowTheirFormulas) {
  for (double x : {-3.2, -2.5, -1.7, -1.0, -0.6, -0.5, -0.25, 0.0, 0.3, 0.5, 0.9, 1.0, 1.2, 1.5, 1.9, 2.0, 2.7, 3.0}) {
    const double a = std::fabs(x);
    EXPECT_DOUBLE_EQ(TriangleFilter(x), a < 1 ? 1 - a : 0) << x;
    EXPECT_DOUBLE_EQ(HermiteFilter(x), a < 1 ? (2 * a - 3) * a * a + 1 : 0) << x;
    EXPECT_DOUBLE_EQ(BellFilter(x), a < 0.5 ? 0.75 - a * a : (a < 1.5 ? 0.5 * (a - 1.5) * (a - 1.5) : 0)) << x;
    EXPECT_NEAR(SplineFilter(x), a < 1 ? 0.5 * a * a * a - a * a + 2.0 / 3 : (a < 2 ? std::pow(2 - a, 3) / 6 : 0),
                1e-15)
        << x;
    // At t = 0 the quotient would be 0 / 0, so the limit 1 is returned; 0 is one of the sample
    // points.
    const auto sinc = [](double t) { return t == 0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t); };
    EXPECT_NEAR(Lanczos3Filter(x), a < 3 ? sinc(x) * sinc(x / 3) : 0, 1e-15) << x;
    // The two cubic pieces meet at a = 1: (7 - 12 + 16/3) / 6 and (-7/3 + 12 - 20 + 32/3) / 6 are
    // both 1/18.
    const double mitchell = a < 1   ? (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6
                            : a < 2 ? (-7.0 / 3 * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6
                                    : 0;
    EXPECT_NEAR(MitchellFilter(x), mitchell, 1e-15) << x;
    // Open on the left, closed on the right: -0.5 gives 0 and 0.5 gives 1, so a point halfway
    // between two pixels takes just one of them.
    EXPECT_DOUBLE_EQ(NearestFilter(x), (x > -0.5 && x <= 0.5) ? 1 : 0) << x;
    EXPECT_DOUBLE_EQ(LinearFilter(x), (x >= -1 && x < 0) ? 1 + x : ((x >= 0 && x < 1) ? 1 - x : 0)) << x;
  }
  EXPECT_DOUBLE_EQ(SinC(0), 1.0);
  EXPECT_DOUBLE_EQ(MitchellFilter(0), 16.0 / 18.0);
}

TEST(ResampleKernels, TableCoversOnlyTheKernelFilters) {
  // Indexed by f - 1, so the order must follow the enum from rfTriangle to rfLinear, with
  // rfTriangle equal to 1.
  const double supports[] = {1.0, 1.0, 1.5, 2.0, 3.0, 2.0, 1.0, 1.0};
  for (int f = 0; f < 18; ++f) {
    const TIEResampleKernel* k = IEResampleKernel(static_cast<TResampleFilter>(f));
    if (f >= rfTriangle && f <= rfLinear) {
      ASSERT_NE(k, nullptr);
      EXPECT_EQ(k->Support, supports[f - 1]);
    } else {
      EXPECT_EQ(k, nullptr) << f;
    }
  }
  EXPECT_EQ(IEResampleKernel(rfLanczos3)->Filter, &Lanczos3Filter);
}

TEST(ResampleKernels, WeightsOfAnUpscale) {
  // 3 -> 5 with the triangle: xscale = 4 / 2 = 2; column i has centre i / 2.
  const auto lists = IEBuildContributors(3, 5, *IEResampleKernel(rfTriangle), true);
  ASSERT_EQ(lists.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const double center = i / 2.0;
    std::vector<TContributor> want;
    // The range is rounded outwards, so it may include columns the kernel does not reach. For
    // centre 0.5 it runs from -1 to 2, and the weights are 0, 128, 128, 0.
    for (int j = static_cast<int>(std::floor(center - 1)); j <= static_cast<int>(std::ceil(center + 1)); ++j) {
      const int w = static_cast<int>(std::nearbyint(TriangleFilter(center - j) * 256));
      // Zero weights get no entry, so n counts contributing columns only: column 0 has the single
      // entry {0, 256}.
      if (w == 0) continue;
      // The two edges mirror differently: -1 maps to 1 and skips column 0, while 3 maps to 5 - 3 =
      // 2 and repeats the last column.
      int n = j < 0 ? -j : (j < 3 ? j : 2 * 3 - 1 - j);
      want.push_back({n, w});
    }
    ASSERT_EQ(lists[i].n, static_cast<int>(want.size())) << i;
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(lists[i].p[k].pixel, want[k].pixel);
      EXPECT_EQ(lists[i].p[k].weight, want[k].weight);
    }
  }
  EXPECT_EQ(lists[1].p[0].weight, 128);  // half way between columns 0 and 1
}

TEST(ResampleKernels, WeightsOfADownscaleMirrorAtTheEdges) {
  // 3 -> 2: xscale = 1 / 2, width 2, fscale 2; weight = Round(tri(d / 2) * 128).
  const auto lists = IEBuildContributors(3, 2, *IEResampleKernel(rfTriangle), true);
  ASSERT_EQ(lists[0].n, 3);
  EXPECT_EQ(lists[0].p[0].pixel, 1);  // column -1 mirrors to column 1
  EXPECT_EQ(lists[0].p[0].weight, 64);
  EXPECT_EQ(lists[0].p[1].pixel, 0);
  EXPECT_EQ(lists[0].p[1].weight, 128);
  // The mirrored column is not merged with the real one: column 1 is listed twice, at 64 each, and
  // 64 + 128 + 64 = 256 keeps the brightness.
  EXPECT_EQ(lists[0].p[2].pixel, 1);
  ASSERT_EQ(lists[1].n, 3);
  EXPECT_EQ(lists[1].p[2].pixel, 2);  // column 3 mirrors to 2 * 3 - 1 - 3 = 2, the last column again
  EXPECT_EQ(lists[1].p[2].weight, 64);
}

// The usual scale is (new - 1) / (old - 1), as in 4 / 2 = 2. With one pixel on either side that
// would be a division by zero or a scale of 0, so the plain ratio new / old is used instead.
TEST(ResampleKernels, ScaleOfOnePixelAxes) {
  EXPECT_DOUBLE_EQ(IEKernelScale(1, 7), 7.0);
  EXPECT_DOUBLE_EQ(IEKernelScale(9, 1), 1.0 / 9);
  EXPECT_DOUBLE_EQ(IEKernelScale(3, 5), 2.0);
}

// Requested size, bitmap size, keep-proportions flag, expected return value and expected size.
struct SizeCase {
  int tw, th, bw, bh;
  bool keep;
  bool ok;
  int ew, eh;
};

// In the table, -1 derives a side from the other one (100 * 400 / 200 = 200), and 0 takes the
// bitmap's own side. Two negative sides are refused and left unchanged. With keep set, 100 x 100
// shrinks to 100 x 50 to fit the proportions of 400 x 200. Derived sides are held between 1 and
// INT32_MAX: 1 * 2 / 400 becomes 1, and 300000 * 70000 is cut to the maximum.
TEST(ResampleSizes, AdjustTable) {
  const SizeCase cases[] = {
      {-1, 100, 400, 200, false, true, 200, 100}, {0, 100, 400, 200, false, true, 400, 100},
      {-300, 100, 400, 200, false, true, 300, 100}, {100, 100, 400, 200, true, true, 100, 50},
      {100, -1, 400, 200, false, true, 100, 50},  {-5, -7, 400, 200, false, false, -5, -7},
      {-1, 0, 400, 200, false, true, 1, 200},      {100, 100, 400, 200, false, true, 100, 100},
      {50, 0, 400, 200, true, true, 50, 200},      {1, -1, 400, 2, false, true, 1, 1},
      {1000, 10, 50, 50, true, true, 10, 10},      {-1, 300000, 70000, 1, false, true, INT32_MAX, 300000},
  };
  for (const auto& c : cases) {
    int w = c.tw, h = c.th;
    EXPECT_EQ(_IEAdjustResampleDimensions(w, h, c.bw, c.bh, c.keep), c.ok) << c.tw << "x" << c.th;
    EXPECT_EQ(w, c.ew) << c.tw << "x" << c.th;
    EXPECT_EQ(h, c.eh) << c.tw << "x" << c.th;
  }
}

TEST(AreaResample, CubicIsTheConvolutionWithParameterMinusOne) {
  EXPECT_DOUBLE_EQ(Cubic(0, 10, 20, 30, 40, 0, 255), 20);
  EXPECT_DOUBLE_EQ(Cubic(1, 10, 20, 30, 40, 0, 255), 30);
  // At 0.5 the weights are -0.125, 0.625, 0.625, -0.125.
  EXPECT_DOUBLE_EQ(Cubic(0.5, 0, 100, 100, 0, 0, 255), 125);
  // Unlimited, the sum would be -0.125 * (255 + 255) = -63.75.
  EXPECT_DOUBLE_EQ(Cubic(0.5, 255, 0, 0, 255, 0, 255), 0);  // limited to min
}

TEST(AreaResample, PiecesCoverTheAxis) {
  const auto p = IEQResamplePieces(2, 4);
  ASSERT_EQ(p.size(), 6u);
  // Lengths measured in source pixels: enlarging 2 to 4 cuts each source pixel into two halves,
  // and the pieces add up to the source length, 2 here and 7 below.
  const double want[] = {0.5, 0.5, 0, 0.5, 0.5, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(p[i], want[i], 1e-12) << i;
  double sum = 0;
  for (double v : IEQResamplePieces(7, 3)) sum += v;
  EXPECT_NEAR(sum, 7.0, 1e-9);
  std::vector<double> a(3);
  const uint8_t src[3] = {0, 51, 255};
  CopyAlpha(a.data(), src, 3);
  EXPECT_DOUBLE_EQ(a[1], 0.2);
  FillAlpha(a.data(), 3);
  EXPECT_DOUBLE_EQ(a[0], 1.0);
}

TEST(RowBits, ConvertXBitsToYBits) {
  const TRGB pal[16] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  uint8_t in1[2] = {0xA0, 0x80};  // pixels 0 and 2 set, pixel 8 set
  uint8_t out[64] = {};
  // The return value is the number of bytes the output row takes: 9 pixels need 9 bytes at 8 bits,
  // 2 at 4 bits for 3 pixels, and 6 at 24 bits for 2 pixels.
  EXPECT_EQ(_ConvertXBitsToYBits(in1, out, 1, 8, 9, pal, nullptr), 9);
  const uint8_t want8[9] = {1, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], want8[i]) << i;
  std::fill(std::begin(out), std::end(out), 0);
  EXPECT_EQ(_ConvertXBitsToYBits(in1, out, 1, 4, 3, pal, nullptr), 2);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x10);
  EXPECT_EQ(_ConvertXBitsToYBits(in1, out, 1, 24, 2, pal, nullptr), 6);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[3], 1);
  uint8_t in8[10] = {1, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // Starting from 0xFF proves that clear pixels are written too, and that the bits after the tenth
  // pixel end up 0.
  std::fill(std::begin(out), std::end(out), 0xFF);
  EXPECT_EQ(_ConvertXBitsToYBits(in8, out, 8, 1, 10, pal, nullptr), 2);
  EXPECT_EQ(out[0], 0x90);
  EXPECT_EQ(out[1], 0x80);
  uint8_t in4[2] = {0x21, 0x00};
  EXPECT_EQ(_ConvertXBitsToYBits(in4, out, 4, 8, 3, pal, nullptr), 3);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0);
  uint8_t in32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(_ConvertXBitsToYBits(in32, out, 32, 24, 2, pal, nullptr), 6);
  EXPECT_EQ(out[3], 5);
  EXPECT_EQ(out[5], 7);
  uint8_t in24[6] = {9, 9, 9, 1, 1, 1};
  std::fill(std::begin(out), std::end(out), 0);
  // Going from 24 bits to a palette index needs the callback: the two pixels become 5 and 3,
  // packed high nibble first as 0x53.
  EXPECT_EQ(_ConvertXBitsToYBits(in24, out, 24, 4, 2, pal, [](const TRGB& c) { return c.r == 9 ? 5 : 3; }), 1);
  EXPECT_EQ(out[0], 0x53);
  EXPECT_EQ(_ConvertXBitsToYBits(in24, out, 24, 1, 2, pal, nullptr), 1);  // nothing converted
  EXPECT_EQ(_ConvertXBitsToYBits(in24, out, 24, 16, 2, pal, nullptr), 0);
}

// The final size matches the bounding box of the turned rectangle, rounded up: 100 * 0.866 + 50 *
// 0.5 = 111.6 gives 112, and 100 * 0.5 + 50 * 0.866 = 93.3 gives 94.
TEST(ThreeShear, SizesOfThirtyDegrees) {
  // t = tan 15 = 0.26795, s = 0.5 for 100 x 50.
  const TIEShearSizes z = IEShearSizes(100, 50, 30);
  EXPECT_EQ(z.W1, 114);
  EXPECT_EQ(z.ys, 7);
  EXPECT_EQ(z.H0, 108);
  EXPECT_EQ(z.xs, 14);
  EXPECT_EQ(z.H, 94);
  EXPECT_EQ(z.W, 112);
  const TIEShearSizes n = IEShearSizes(100, 50, -30);
  EXPECT_EQ(n.W, z.W);
  EXPECT_EQ(n.H, z.H);
}

// The leftmost pixel is the highest bit, so pixel 9 is mask 0x40 of byte 1. Any nonzero value sets
// the bit, and the getter promises only zero or nonzero, not 1.
TEST(OneBitPixels, GetAndSet) {
  uint8_t row[2] = {0, 0};
  _SetPixelbw(row, 0, 1);
  _SetPixelbw(row, 9, 7);
  EXPECT_EQ(row[0], 0x80);
  EXPECT_EQ(row[1], 0x40);
  EXPECT_NE(_GetPixelbw(row, 9), 0);
  EXPECT_EQ(_GetPixelbw(row, 8), 0);
  _SetPixelbw(row, 0, 0);
  EXPECT_EQ(row[0], 0);
}

}  // namespace
