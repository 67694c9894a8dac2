// Resampling of image buffers: routing, worked samples of each resampler, alpha and threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/resample/ieresample.h"
#include "imaging/resample_test_util.h"
#include "imaging/util/iesettings.h"

using namespace ietest;

namespace {

// Replaces whatever b held with a single row of greys, one pixel per value, and returns the
// address of b, which stays owned by the caller.
TIEBitmap* Make24Row(TIEBitmap& b, std::initializer_list<uint8_t> vals) {
  b.Allocate(static_cast<int>(vals.size()), 1, ie24RGB);
  int x = 0;
  for (uint8_t v : vals) SetPx(b, x++, 0, Gray(v));
  return &b;
}

TEST(Resample, SameSizeIsAnExactCopyWithAlpha) {
  TIEBitmap src(5, 4, ie24RGB), dst(5, 4, ie24RGB);
  Noise(src, 1);
  Noise(*src.AlphaChannel(), 2);
  // A filter is named, yet equal sizes must bypass it: noise would not come through a kernel pass
  // unchanged. The destination starts without alpha and must gain it.
  _IEResampleIEBitmap(&src, &dst, rfLanczos3);
  EXPECT_TRUE(SamePixels(src, dst));
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_TRUE(SamePixels(*src.AlphaChannel(), *dst.AlphaChannel()));
}

TEST(Resample, OnePixelSourceFillsTheDestination) {
  TIEBitmap src(1, 1, ie24RGB), dst(4, 3, ie24RGB);
  SetPx(src, 0, 0, TRGB{30, 20, 10});
  _ResampleEx(&src, &dst, nullptr, rfMitchell);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(Px(dst, x, y), (TRGB{30, 20, 10}));
}

TEST(Resample, NearestUpscaleCopiesWholePixelsAndHalfWayGoesLeft) {
  TIEBitmap src, dst(3, 1, ie24RGB);
  Make24Row(src, {10, 200});
  // Destination centres lie at (x + 0.5) * 2 / 3 - 0.5, which is -0.17, 0.5 and 1.17, so only the
  // middle pixel is a tie.
  _ResampleEx(&src, &dst, nullptr, rfNearest);
  EXPECT_EQ(Px(dst, 0, 0), Gray(10));
  EXPECT_EQ(Px(dst, 1, 0), Gray(10));  // centre 0.5: exactly half way, the left pixel
  EXPECT_EQ(Px(dst, 2, 0), Gray(200));
}

TEST(Resample, TriangleShrinkMirrorsAtTheEdges) {
  // Weights (1:64, 0:128, 1:64) and (1:64, 2:128, 2:64), see the weight-list test.
  TIEBitmap src, dst(2, 1, ie24RGB);
  Make24Row(src, {0, 100, 200});
  _ResampleEx(&src, &dst, nullptr, rfTriangle);
  // The mirrored neighbour of column 0 is column 1: (100 * 64 + 0 * 128 + 100 * 64) / 256 = 50. At
  // the other end (100 * 64 + 200 * 128 + 200 * 64) / 256 = 175.
  EXPECT_EQ(Px(dst, 0, 0), Gray(50));
  EXPECT_EQ(Px(dst, 1, 0), Gray(175));
}

TEST(Resample, KernelVariantsKeepUniformPictures) {
  for (TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear}) {
    // The 8-bit picture gets narrower and taller, the 16-bit one wider and lower, so both
    // directions are tried both ways. A flat picture stays flat only if each weight list is
    // divided by its own total, edges included.
    TIEBitmap g8(9, 7, ie8g), d8(5, 12, ie8g), g16(9, 7, ie16g), d16(13, 4, ie16g);
    g8.Fill(77);
    // 40000 doesn't fit a signed 16-bit value, so a sample read as signed would show here.
    g16.Fill(40000);
    _Resampleie8g(&g8, &d8, f);
    _Resampleie16g(&g16, &d16, f);
    for (int y = 0; y < d8.Height(); ++y)
      for (int x = 0; x < d8.Width(); ++x) ASSERT_EQ(Row(d8, y)[x], 77) << f;
    for (int y = 0; y < d16.Height(); ++y)
      for (int x = 0; x < d16.Width(); ++x) ASSERT_EQ(reinterpret_cast<uint16_t*>(Row(d16, y))[x], 40000) << f;
  }
}

TEST(FastResample, BoxOfAShrinkIncludesTheNextBoxesFirstPixel) {
  TIEBitmap src, dst(2, 1, ie24RGB);
  Make24Row(src, {10, 20, 60, 200});
  _ResampleEx(&src, &dst, nullptr, rfFastLinear);
  // (10 + 20 + 60) / 3 = 30. Boxes of two columns each would give 15 and 130 instead; the value
  // 200 enters neither result.
  EXPECT_EQ(Px(dst, 0, 0), Gray(30));  // columns 0, 1 and 2
  EXPECT_EQ(Px(dst, 1, 0), Gray(60));  // column 2 alone
}

TEST(FastResample, EnlargingInterpolatesAndRepeatsTheLastPixel) {
  TIEBitmap src, dst(4, 1, ie24RGB);
  Make24Row(src, {10, 20});
  // The source positions are x * 2 / 4: 0, 0.5, 1 and 1.5. The last one has no right neighbour, so
  // it repeats 20 instead of reading past the row.
  _ResampleLinearEx(&src, &dst);
  EXPECT_EQ(Px(dst, 0, 0), Gray(10));
  EXPECT_EQ(Px(dst, 1, 0), Gray(15));
  EXPECT_EQ(Px(dst, 2, 0), Gray(20));
  EXPECT_EQ(Px(dst, 3, 0), Gray(20));
}

TEST(FastResample, EqualSizesCopy) {
  TIEBitmap src(6, 5, ie8g), dst(6, 5, ie8g);
  Noise(src, 3);
  _ResampleLinear8g(&src, &dst);
  EXPECT_TRUE(SamePixels(src, dst));
}

TEST(NearestStretch, ThreeColumnsToTwoTakeColumnsZeroAndTwo) {
  TIEBitmap src, dst(2, 1, ie24RGB);
  Make24Row(src, {1, 2, 3});
  _IEBmpStretchEx(&src, &dst);
  EXPECT_EQ(Px(dst, 0, 0), Gray(1));
  // Plain x * 3 / 2 would choose column 1 here.
  EXPECT_EQ(Px(dst, 1, 0), Gray(3));
}

TEST(NearestStretch, EveryFormatCopiesWholePixels) {
  for (TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab, ie32RGB}) {
    TIEBitmap src(4, 4, pf), dst(8, 8, pf);
    Noise(src, 4);
    // Doubling makes a 2 x 2 block of each pixel, so the way back is exact whichever pixel of a
    // block is taken, provided no format mixes or splits pixels.
    _IEBmpStretchEx(&src, &dst);
    TIEBitmap back(4, 4, pf);
    _IEBmpStretchEx(&dst, &back);  // every second pixel of the doubled picture is an original one
    EXPECT_TRUE(SamePixels(src, back)) << int(pf);
  }
}

TEST(ProjectiveResample, ThinBlackLineSurvivesBlackWinsOnly) {
  TIEBitmap src(16, 16, ie24RGB);
  src.Fill(0xFFFFFF);
  for (int y = 0; y < 16; ++y) SetPx(src, 5, y, Gray(0));
  TIEBitmap bw(4, 4, ie24RGB), wb(4, 4, ie24RGB);
  // Both destinations are allocated as 24-bit, but the projecting filters turn them into one-bit
  // buffers.
  _IEResampleIEBitmap(&src, &bw, rfProjectBW);
  _IEResampleIEBitmap(&src, &wb, rfProjectWB);
  ASSERT_EQ(bw.PixelFormat(), ie1g);
  ASSERT_EQ(wb.PixelFormat(), ie1g);
  for (int y = 0; y < 4; ++y) {
    // A single black pixel in the box is enough to make the result black with rfProjectBW. With
    // rfProjectWB a single white one wins, and a line one pixel wide leaves white in each box.
    EXPECT_FALSE(bw.GetPixels_ie1g(2, y));  // box of column 2 holds source columns 4 .. 8
    EXPECT_TRUE(bw.GetPixels_ie1g(0, y));
    EXPECT_TRUE(bw.GetPixels_ie1g(3, y));
    for (int x = 0; x < 4; ++x) EXPECT_TRUE(wb.GetPixels_ie1g(x, y));
  }
}

TEST(OneBitResample, ReductionGivesTheShareOfWhite) {
  TIEBitmap src(8, 8, ie1g), dst(2, 2, ie1g);
  for (int y = 0; y < 8; ++y) Row(src, y)[0] = 0xF0;  // columns 0 .. 3 white
  _IEResampleIEBitmap(&src, &dst, rfFastLinear);
  // One bit can't hold a share of white, so the destination changes to 24-bit grey. Callers must
  // not rely on the format they allocated.
  ASSERT_EQ(dst.PixelFormat(), ie24RGB);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(Px(dst, 0, y), Gray(255));  // columns 0 .. 2
    // 255 * 2 / 5 = 102. Source column 2 counts in both boxes, as in the other fast shrinks.
    EXPECT_EQ(Px(dst, 1, y), Gray(102));  // columns 2 .. 6: two of five white
  }
}

TEST(OneBitResample, KernelGivesGrayAndProjectionStaysOneBit) {
  TIEBitmap src(16, 16, ie1g);
  Noise(src, 5);
  TIEBitmap a(8, 8, ie1g), b(8, 8, ie1g);
  _IEResampleIEBitmap(&src, &a, rfLanczos3);
  _IEResampleIEBitmap(&src, &b, rfProjectBW);
  EXPECT_EQ(a.PixelFormat(), ie24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const TRGB p = Px(a, x, y);
      EXPECT_TRUE(p.r == p.g && p.g == p.b);
    }
  EXPECT_EQ(b.PixelFormat(), ie1g);
}

TEST(Resample, BilinearOn32BitRunsTheDefaultFilterIn24Bit) {
  TIEBitmap src(12, 10, ie32RGB), dst(5, 4, ie32RGB);
  Noise(src, 6);
  TIEBitmap as24;
  as24.Assign(&src);
  as24.SetPixelFormat(ie24RGB);
  TIEBitmap want(5, 4, ie24RGB);
  // The expected picture is made by hand: convert to 24 bits first, then run the fast linear
  // resampler.
  _ResampleLinearEx(&as24, &want);
  for (TResampleFilter def : {rfFastLinear, rfNone, rfBicubic}) {
    // The setting is shared by the whole process, so it is put back to rfFastLinear after the loop
    // for the tests that follow.
    IEGlobalSettings().DefaultResampleFilter = def;  // filters without a kernel fall back to rfFastLinear
    // A new destination is needed on each round because the call changes its format to 24 bits.
    TIEBitmap d(5, 4, ie32RGB);
    _ResampleEx(&src, &d, nullptr, rfBilinear);
    EXPECT_EQ(d.PixelFormat(), ie24RGB);
    EXPECT_TRUE(SamePixels(d, want)) << int(def);
  }
  IEGlobalSettings().DefaultResampleFilter = rfFastLinear;
}

TEST(AreaResample, HalvingAveragesEachTwoByTwoBlock) {
  for (TResampleFilter f : {rfBilinear, rfBicubic}) {
    TIEBitmap src(4, 4, ie24RGB), dst(2, 2, ie24RGB);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) SetPx(src, x, y, Gray(static_cast<uint8_t>(x * 40 + y * 8)));
    // For block (1, 1) the columns average (80 + 120) / 2 = 100 and the rows (16 + 24) / 2 = 20,
    // together 120, which is the 80 + 20 + 16 + 4 of the check.
    _ResampleEx(&src, &dst, nullptr, f);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(Px(dst, x, y), Gray(static_cast<uint8_t>(2 * x * 40 + 20 + 2 * y * 8 + 4))) << f;
  }
}

TEST(AreaResample, DoublingBilinearly) {
  TIEBitmap src(2, 2, ie24RGB), dst(4, 4, ie24RGB);
  SetPx(src, 0, 0, Gray(0));
  SetPx(src, 1, 0, Gray(100));
  SetPx(src, 0, 1, Gray(40));
  SetPx(src, 1, 1, Gray(220));
  _ResampleEx(&src, &dst, nullptr, rfBilinear);
  EXPECT_EQ(Px(dst, 0, 0), Gray(90));  // the middle of the four: (0 + 100 + 40 + 220) / 4
  EXPECT_EQ(Px(dst, 1, 1), Gray(220));
}

TEST(AreaResample, NoDarkFringeBetweenOpaqueAndTransparentPixels) {
  TIEBitmap src(2, 1, ie24RGB), dst(4, 2, ie24RGB);
  SetPx(src, 0, 0, TRGB{0, 0, 255});
  SetPx(src, 1, 0, TRGB{0, 0, 0});
  TIEBitmap* a = src.AlphaChannel();
  Row(*a, 0)[0] = 255;
  Row(*a, 0)[1] = 0;
  // Colours must be weighted by alpha: the black pixel is fully transparent and may not darken the
  // red one. A plain average of the two would give a red of about 127.
  _IEResampleIEBitmap(&src, &dst, rfBilinear);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(Px(dst, 0, y), (TRGB{0, 0, 255}));
    EXPECT_EQ(Px(dst, 1, y), (TRGB{0, 0, 255}));
  }
  ASSERT_TRUE(dst.HasAlphaChannel());
}

TEST(AreaResample, WordVersion) {
  TIEBitmap src(4, 2, ie16g), dst(2, 1, ie16g);
  auto* r0 = reinterpret_cast<uint16_t*>(Row(src, 0));
  auto* r1 = reinterpret_cast<uint16_t*>(Row(src, 1));
  const uint16_t v0[4] = {1000, 3000, 60000, 60000}, v1[4] = {1000, 3000, 50000, 50000};
  for (int x = 0; x < 4; ++x) {
    r0[x] = v0[x];
    r1[x] = v1[x];
  }
  _ResampleEx(&src, &dst, nullptr, rfBicubic);
  auto* d = reinterpret_cast<uint16_t*>(Row(dst, 0));
  // (1000 + 3000 + 1000 + 3000) / 4 = 2000. The second block adds up to 220000 before the
  // division, so the sum needs more than 16 bits.
  EXPECT_EQ(d[0], 2000);
  EXPECT_EQ(d[1], 55000);
}

TEST(Resample, ThreadedAndSingleThreadedGiveIdenticalPixels) {
  TIEBitmap src(300, 260, ie24RGB);
  Noise(src, 7);
  auto& s = IEGlobalSettings();
  const int32_t saved = s.ImageProcMaxThreads();
  // One size shrinks the width and grows the height, the other does the reverse, so each pass is
  // split among threads in both roles.
  for (auto size : {std::pair{170, 410}, std::pair{611, 97}}) {
    TIEBitmap one(size.first, size.second, ie24RGB), four(size.first, size.second, ie24RGB);
    s.SetImageProcMaxThreads(1);
    _ResampleEx(&src, &one, nullptr, rfLanczos3);
    s.SetImageProcMaxThreads(4);
    _ResampleEx(&src, &four, nullptr, rfLanczos3);
    EXPECT_TRUE(SamePixels(one, four));
  }
  // The checks in the loop are EXPECT, which doesn't leave the test, so this line also runs after
  // a mismatch and later tests get the old thread count.
  s.SetImageProcMaxThreads(saved);
}

TEST(Resample, ProgressEndsAtNinetyNine) {
  TIEBitmap src(40, 30, ie24RGB), dst(20, 25, ie24RGB);
  Noise(src, 8);
  std::vector<int> seen;
  _ResampleEx(&src, &dst, nullptr, rfLanczos3, [&](TObject*, int p) { seen.push_back(p); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 99);
  // Progress must rise strictly: no value is reported twice, however many rows share a percentage.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

TEST(Resample, ScaleHalvesToEven) {
  TIEBitmap b(101, 51, ie24RGB);
  Noise(b, 9);
  // 50.5 goes down to 50 and 25.5 goes up to 26, each to the even neighbour. Rounding halves up
  // would give a width of 51.
  b.Resample(0.5, rfBilinear);
  EXPECT_EQ(b.Width(), 50);
  EXPECT_EQ(b.Height(), 26);
  b.Resample(-2.0, rfFastLinear);  // the absolute value
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 52);
  b.Resample(-1, -1, rfFastLinear);  // both negative: refused
  EXPECT_EQ(b.Width(), 100);
}

TEST(Resample, BufferResampleKeepsAspectWhenAsked) {
  TIEBitmap b(400, 200, ie8g);
  b.Fill(9);
  // The requested 100 x 100 is a box to fit into: 400 x 200 shrinks by 4 to 100 x 50.
  b.Resample(100, 100, rfTriangle, true);
  EXPECT_EQ(b.Width(), 100);
  EXPECT_EQ(b.Height(), 50);
  EXPECT_EQ(Row(b, 20)[30], 9);
}

TEST(Resample, NoneStretchesPixelsAndAlpha) {
  TIEBitmap src(3, 1, ie8p), dst(2, 1, ie8p);
  src.Fill(0);
  Row(src, 0)[2] = 7;
  src.SetPalette(7, TRGB{1, 2, 3});
  TIEBitmap* a = src.AlphaChannel();
  Row(*a, 0)[2] = 11;
  _IEResampleIEBitmap(&src, &dst, rfNone);
  // Destination column 1 takes source column 2. The palette index is copied unmixed, the palette
  // goes with it, and alpha must choose the same column as the pixels.
  EXPECT_EQ(Row(dst, 0)[1], 7);
  EXPECT_EQ(dst.GetPalette(7), (TRGB{1, 2, 3}));
  EXPECT_EQ(Row(*dst.AlphaChannel(), 0)[1], 11);
}

TEST(Resample, PlatformScalerStandIns) {
  TIEBitmap src(4, 4, ie24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) SetPx(src, x, y, Gray(static_cast<uint8_t>(x * 40 + y * 8)));
  TIEBitmap fant(2, 2, ie24RGB), nn(2, 2, ie24RGB), ref(2, 2, ie24RGB);
  _ResampleEx(&src, &fant, nullptr, rfWICFant);
  // The platform filter gives the same block average as the area resampler, here 120, and
  // rfWICNearestNeighbor below matches the plain stretch.
  EXPECT_EQ(Px(fant, 1, 1), Gray(2 * 40 + 20 + 2 * 8 + 4));
  _ResampleEx(&src, &nn, nullptr, rfWICNearestNeighbor);
  _IEBmpStretchEx(&src, &ref);
  EXPECT_TRUE(SamePixels(nn, ref));
}

TEST(Resample, SetAlpha0Color) {
  TIEBitmap b(3, 1, ie24RGB);
  b.Fill(0);
  b.AlphaChannel()->Fill(255);
  Row(*b.AlphaChannel(), 0)[1] = 0;
  // Only pixels whose alpha is 0 take the colour; the opaque neighbour keeps its black.
  _IESetAlpha0Color(&b, TRGB{9, 8, 7});
  EXPECT_EQ(Px(b, 1, 0), (TRGB{9, 8, 7}));
  EXPECT_EQ(Px(b, 0, 0), (TRGB{0, 0, 0}));
}

}  // namespace

namespace {
// The kernel resampler written out plainly from its weight lists: sum div total per channel, limited.
int RefPass(const std::vector<TCList>& l, int i, const std::function<int(int)>& at, int maxv) {
  // The sums are 64-bit, so weights times 16-bit samples can't overflow.
  int64_t sum = 0, total = 0;
  for (const TContributor& c : l[size_t(i)].p) {
    sum += int64_t(c.weight) * at(c.pixel);
    total += c.weight;
  }
  // A list whose weights cancel out is divided by 256 instead of zero. The division cuts towards
  // zero, and the limit after it is needed because negative weights can push the result below 0 or
  // above maxv.
  const int64_t q = sum / (total != 0 ? total : 256);
  return int(std::clamp<int64_t>(q, 0, maxv));
}
}  // namespace

TEST(Resample, WideRowsFollowTheWeightListFormula) {
  // Rows wider than the vertical pass's blocks, in 24 and 16 bits.
  for (TIEPixelFormat pf : {ie24RGB, ie16g}) {
    const int sw = 1100, sh = 6, dw = 1400, dh = 9, C = pf == ie24RGB ? 3 : 1, maxv = pf == ie24RGB ? 255 : 65535;
    TIEBitmap src, dst;
    src.Allocate(sw, sh, pf);
    Noise(src, 17);
    dst.Allocate(dw, dh, pf);
    _IEResampleIEBitmap(&src, &dst, rfLanczos3);
    const TIEResampleKernel& k = *IEResampleKernel(rfLanczos3);
    // The last argument differs between the lists. Column indices are used below exactly as
    // listed, so that list has to stay inside the row, while row indices are clamped to 0 .. sh -
    // 1.
    const auto cols = IEBuildContributors(sw, dw, k, true);
    const auto rows = IEBuildContributors(sh, dh, k, false);
    auto val = [&](TIEBitmap& b, int x, int y, int c) {
      return pf == ie24RGB ? int(Row(b, y)[x * 3 + c]) : int(reinterpret_cast<uint16_t*>(Row(b, y))[x]);
    };
    // Mismatches are counted and reported once, since a broken pass could otherwise print a
    // message for each of 37800 samples in 24 bits.
    int bad = 0;
    for (int c = 0; c < C; ++c)
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
          // The inner pass runs along a source row and is cut and limited to maxv before the outer
          // pass runs down the column. Swapping the passes, or keeping unlimited values between
          // them, would round differently and no longer match the resampler.
          const int v = RefPass(rows, y, [&](int r) {
            return RefPass(cols, x, [&](int sx) { return val(src, sx, std::clamp(r, 0, sh - 1), c); }, maxv);
          }, maxv);
          if (v != val(dst, x, y, c)) ++bad;
        }
    EXPECT_EQ(bad, 0) << pf;
  }
}
