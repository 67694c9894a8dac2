// Gaussian blur with integer taps: the kernel, the line blur formula, whole pictures and rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/resample_test_util.h"

using namespace ietest;

// Checks the integer Gaussian blur from its taps upward: kernel values and reach, then one blurred
// line against the rounded sum written out in full, then whole pictures and rectangles. Two of the
// later tests build their expected picture from simpler calls, with line blurs run over rows and
// columns or a cut-out blurred alone. Copies taken before a call show which pixels had to stay.
TEST(GaussKernel, RadiusOneTaps) {
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, 1.0);
  const int32_t expect[] = {26145, 15858, 3538, 290, 9, 0};
  int32_t sum = 0;
  for (int i = 0; i <= 5; ++i) {
    EXPECT_EQ(k.Int(i), expect[i]) << i;
    EXPECT_EQ(k.Int(-i), expect[i]) << i;
  }
  // The range covers the largest reach of 100, so no tap is missed: 26145 + 2 x (15858 + 3538 +
  // 290 + 9) = 65535, one less than 65536.
  for (int i = -100; i <= 100; ++i) sum += k.Int(i);
  EXPECT_EQ(k.Size, 4);
  EXPECT_EQ(sum, 65535);
}

TEST(GaussKernel, SizeFollowsTheRadius) {
  // The reach grows with the radius up to 100 taps each side, where 30 and 80 both end.
  const struct {
    double r;
    int32_t size;
  } cases[] = {{1, 4}, {2, 9}, {10, 41}, {30, 100}, {80, 100}};
  for (const auto& c : cases) {
    TIEGaussKernel k;
    _IEMakeGaussKernel(k, c.r);
    EXPECT_EQ(k.Size, c.size) << c.r;
  }
}

TEST(GaussBlur, LineOfAStep) {
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, 1.0);
  const uint8_t src[8] = {0, 0, 0, 0, 255, 255, 255, 255};
  uint8_t dst[8];
  _IEBlurRow8Bit(k, src, dst, 8);
  // (19695 * 255 + 32768) shr 16 = 77 and (45840 * 255 + 32768) shr 16 = 178.
  EXPECT_EQ(dst[3], 77);
  EXPECT_EQ(dst[4], 178);
  // From either end only the outermost tap, 9, crosses the step: 9 x 255 + 32768 stays below 65536
  // and gives 0, and 65526 x 255 + 32768 still gives 255.
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[7], 255);
  // Taps beyond the ends repeat the end samples.
  for (int x = 0; x < 8; ++x) {
    uint32_t acc = 0;
    for (int i = -k.Size; i <= k.Size; ++i) acc += uint32_t(k.Int(i)) * src[std::clamp(x + i, 0, 7)];
    EXPECT_EQ(dst[x], (acc + 32768) >> 16) << x;
  }
  TRGB s24[8], d24[8];
  for (int x = 0; x < 8; ++x) s24[x] = TRGB{src[x], uint8_t(255 - src[x]), 9};
  _IEBlurRow24Bit(k, s24, d24, 8);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(d24[x].b, dst[x]);
    EXPECT_EQ(d24[x].g, 255 - dst[x]);
    EXPECT_EQ(d24[x].r, 9);
  }
}

TEST(GaussBlur, UniformPictureStaysUniform) {
  for (TIEPixelFormat pf : {ie8g, ie24RGB}) {
    TIEBitmap b;
    b.Allocate(13, 9, pf);
    b.Fill(TRGBA{77, 150, 201, 255});
    TIEBitmap before;
    before.Assign(&b);
    // Rounding makes up for taps that sum to 65535: 201 x 65535 + 32768 = 201 x 65536 + 32567,
    // which shifts back to 201.
    _IEGBlur(&b, 3.0);
    EXPECT_TRUE(SamePixels(b, before)) << pf;
  }
}

TEST(GaussBlur, RowsThenColumns) {
  TIEBitmap b, expect;
  b.Allocate(17, 11, ie24RGB);
  Noise(b, 21);
  expect.Assign(&b);
  std::vector<int> reports;
  _IEGBlur(&b, 1.5, [&](TObject*, int p) { reports.push_back(p); });

  TIEGaussKernel k;
  _IEMakeGaussKernel(k, 1.5);
  std::vector<TRGB> line(17), out(17), col(11), cout(11);
  // Rows come first and are rounded to bytes before the columns read them, so swapping the passes
  // could change a pixel by rounding.
  for (int y = 0; y < 11; ++y) {
    TRGB* r = reinterpret_cast<TRGB*>(Row(expect, y));
    _IEBlurRow24Bit(k, r, out.data(), 17);
    std::copy(out.begin(), out.end(), r);
  }
  for (int x = 0; x < 17; ++x) {
    for (int y = 0; y < 11; ++y) col[y] = Px(expect, x, y);
    _IEBlurRow24Bit(k, col.data(), cout.data(), 11);
    for (int y = 0; y < 11; ++y) SetPx(expect, x, y, cout[y]);
  }
  EXPECT_TRUE(SamePixels(b, expect));
  // One report for each row and column, 11 + 17 = 28. The last is 27 x 100 / 28 cut to 96, so 100
  // is not reported.
  ASSERT_EQ(reports.size(), 28u);
  EXPECT_EQ(reports.front(), 0);
  EXPECT_EQ(reports[10], Trunc(10 * 100.0 / 28));
  EXPECT_EQ(reports.back(), Trunc((16 + 11) * 100.0 / 28));
}

TEST(GaussBlur, FileStoredPictureGivesTheSameResult) {
  TIEBitmap mem, file;
  mem.Allocate(20, 15, ie8g);
  Noise(mem, 2);
  file.Assign(&mem);
  file.SetLocation(ieFile);
  _IEGBlur(&mem, 2.0);
  _IEGBlur(&file, 2.0);
  file.SetLocation(ieMemory);
  EXPECT_TRUE(SamePixels(mem, file));
}

TEST(GaussBlur, NothingForOtherFormatsOrNoRadius) {
  TIEBitmap b, before;
  b.Allocate(6, 6, ie32RGB);
  Noise(b, 3);
  before.Assign(&b);
  _IEGBlur(&b, 2.0);
  EXPECT_TRUE(SamePixels(b, before));
  // With a format the blur accepts, only the radius is left to stop it.
  b.Allocate(6, 6, ie8g);
  Noise(b, 3);
  before.Assign(&b);
  _IEGBlur(&b, 0);
  _IEGBlur(&b, -1);
  _IEGBlurRect8(&b, 0, 0, 5, 5, 0);
  EXPECT_TRUE(SamePixels(b, before));
}

TEST(GaussBlur, RectangleEdgesAreTheLineEnds) {
  // A small rectangle, and one wider than a strip of columns.
  const struct {
    int32_t W, H, x1, y1, x2, y2;
    double radius;
  } cases[] = {{12, 10, 3, 2, 7, 5, 1.0}, {400, 30, 5, 3, 390, 26, 6.0}};
  for (const auto& c : cases) {
    TIEBitmap b, before, part;
    b.Allocate(c.W, c.H, ie8g);
    Noise(b, 8);
    before.Assign(&b);
    // Both corners belong to the rectangle: 3 to 7 and 2 to 5 make 5 x 4 pixels.
    const int32_t pw = c.x2 - c.x1 + 1, ph = c.y2 - c.y1 + 1;
    part.Allocate(pw, ph, ie8g);
    // The cut-out is taken before the blur, so a match means that no pixel outside the rectangle
    // leaked in.
    b.CopyRectTo(&part, c.x1, c.y1, 0, 0, pw, ph);
    _IEGBlurRect8(&b, c.x1, c.y1, c.x2, c.y2, c.radius);
    _IEGBlur(&part, c.radius);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) {
        const uint8_t v = Row(b, y)[x];
        if (x >= c.x1 && x <= c.x2 && y >= c.y1 && y <= c.y2)
          ASSERT_EQ(v, Row(part, y - c.y1)[x - c.x1]) << x << "," << y;
        else
          ASSERT_EQ(v, Row(before, y)[x]) << x << "," << y;
      }
  }
  // Corners beyond the picture are limited to it.
  TIEBitmap b;
  b.Allocate(12, 10, ie8g);
  Noise(b, 8);
  _IEGBlurRect8(&b, -5, -5, 100, 100, 1.0);
}

TEST(SoftShadowSize, Table) {
  EXPECT_EQ(IESoftShadowSize(4, 3, -5), 30);
  EXPECT_EQ(IESoftShadowSize(0, 0, 0), 1);
  EXPECT_EQ(IESoftShadowSize(2.5, 0, 1), 14);
}
