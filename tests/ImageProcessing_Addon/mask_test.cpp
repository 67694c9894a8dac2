/*
 * Checks the Gaussian blur, the gray conversion, some pixel helpers and the mask class. Blur
 * results are compared byte for byte with a slow reference blur that takes its weights from the
 * same kernel, and the kernel itself is pinned by a few known values. The mask tests then go from
 * block coefficients to whole masks, loading, selections, and finally blending one bitmap into
 * another. A mask keeps its own position in the picture, but GetValue and SetValue count from the
 * mask's corner.
 */
#include <gtest/gtest.h>

#include "ImageProcessing_Addon/bemask.h"
#include "engine_test_util.h"
#include "imaging/bitmaps/iemask.h"
#include "platform/core/Strings.h"

using namespace fetest;

// K is the half-width, and At takes offsets on either side of 0. Weights are in units of 1/65536,
// so 30190 is a centre weight of about 0.46.
TEST(GaussKernel, RadiusOneAndTenAndTheCap) {
  const TBEGaussKernel k1 = BEGaussKernel(1);
  EXPECT_EQ(k1.K, 4);
  EXPECT_EQ(k1.At(0), 30190);
  EXPECT_EQ(k1.At(1), 15500);
  EXPECT_EQ(k1.At(-1), 15500);
  EXPECT_EQ(BEGaussKernel(10).K, 36);
  // Radius 10 gives 3.6 times the radius; the same ratio would give 144 here, so 100 shows the
  // upper limit on the half-width.
  EXPECT_EQ(BEGaussKernel(40).K, 100);
}

namespace {

// The documented blur: every row, then every column gathered into a line, samples beyond the ends
// repeating the end sample.
void ReferenceBlur(std::vector<std::vector<uint8_t>>& img, int bpp, double r) {
  const TBEGaussKernel k = BEGaussKernel(r);
  const int H = int(img.size()), W = int(img[0].size()) / bpp;
  // line is taken by value because the row pass uses the same vector for input and output; the
  // copy keeps the source samples intact while out is written.
  auto pass = [&](std::vector<uint8_t> line, int n, int stride, std::vector<uint8_t>& out) {
    for (int p = 0; p < n; ++p)
      for (int c = 0; c < stride; ++c) {
        // 32768 is half of 65536, so the shift by 16 rounds to nearest instead of down.
        int64_t acc = 32768;
        // The clamp works on pixel positions and c picks the channel afterwards, so channels do
        // not mix: with a stride of 3, position 2 and channel 1 read byte 7.
        for (int t = -k.K; t <= k.K; ++t) acc += int64_t(k.At(t)) * line[size_t(std::clamp(p + t, 0, n - 1) * stride + c)];
        out[size_t(p * stride + c)] = uint8_t(acc >> 16);
      }
  };
  // The row pass must be finished first. Each pass rounds to bytes, so swapping them could change
  // the result.
  for (auto& row : img) pass(row, W, bpp, row);
  for (int x = 0; x < W; ++x)
    for (int c = 0; c < bpp; ++c) {
      std::vector<uint8_t> col(static_cast<size_t>(H)), out(static_cast<size_t>(H));
      for (int y = 0; y < H; ++y) col[size_t(y)] = img[size_t(y)][size_t(x * bpp + c)];
      pass(col, H, 1, out);
      for (int y = 0; y < H; ++y) img[size_t(y)][size_t(x * bpp + c)] = out[size_t(y)];
    }
}

}  // namespace

TEST(GaussianBlur, MatchesTheDocumentedRowThenColumnPasses) {
  for (TIEPixelFormat fmt : {ie24RGB, ie8g}) {
    for (double r : {0.7, 2.0, 5.0}) {
      auto b = Make(23, 17, fmt, [](int x, int y) { return Rgb((x * 37 + y * 11) % 256, (x * x + 3 * y) % 256, (x * y * 13) % 256); });
      const int bpp = fmt == ie24RGB ? 3 : 1;
      std::vector<std::vector<uint8_t>> ref;
      for (int y = 0; y < 17; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(b->GetScanLine(y));
        // Saved before GaussianBlur changes the bitmap in place, and without row padding, whose
        // bytes are not part of the picture.
        ref.emplace_back(row, row + 23 * bpp);
      }
      ReferenceBlur(ref, bpp, r);
      GaussianBlur(b.get(), r);
      for (int y = 0; y < 17; ++y) {
        const uint8_t* row = static_cast<const uint8_t*>(b->GetScanLine(y));
        ASSERT_EQ(std::vector<uint8_t>(row, row + 23 * bpp), ref[size_t(y)]) << "row " << y << " r " << r;
      }
    }
  }
}

TEST(GaussianBlur, NothingForNonPositiveRadiusOrOtherFormats) {
  auto b = Photo(8, 8);
  auto before = Clone(*b);
  GaussianBlur(b.get(), 0);
  GaussianBlur(b.get(), -2);
  EXPECT_EQ(Bytes(*b), Bytes(*before));
  auto c = Photo(8, 8, ie32RGB);
  auto cb = Clone(*c);
  GaussianBlur(c.get(), 3);
  EXPECT_EQ(Bytes(*c), Bytes(*cb));
}

TEST(MaskGray, RoundsEachProductOnItsOwn) {
  // For white the products 17.85, 163.2 and 73.95 round to 18, 163 and 74, which still add up to
  // 255.
  auto b = Make(3, 1, ie24RGB, [](int x, int) { return x == 0 ? Rgb(0, 0, 255) : x == 1 ? Rgb(100, 100, 100) : Rgb(255, 255, 255); });
  MaskGray(b.get());
  ASSERT_EQ(b->PixelFormat(), ie8g);
  EXPECT_EQ(b->GetPixels_ie8(0, 0), 18);   // Round(17.85)
  EXPECT_EQ(b->GetPixels_ie8(1, 0), 100);  // 7 + 64 + 29
  EXPECT_EQ(b->GetPixels_ie8(2, 0), 255);  // 18 + 163 + 74
}

// The key joins mode, radius and an inversion mark of 0 or -1 without separators: 312-1 is mode 3,
// radius 12, inverted.
TEST(MaskKey, ModeRadiusAndInversion) {
  EXPECT_EQ(MaskKey(sm_shadows, 15, false), u"SmartID->0150");
  EXPECT_EQ(MaskKey(sm_shadows_midtones, 12, false), u"SmartID->3120");
  EXPECT_EQ(MaskKey(sm_shadows_midtones, 12, true), u"SmartID->312-1");
}

TEST(PixelHelpers, KindsLayoutsAndClipping) {
  TIEBitmap a(1, 1, ie8p), b(1, 1, ie24RGB), c(1, 1, ie32RGB), d(1, 1, ie48RGB);
  EXPECT_EQ(PixelFormatKind(&a), 0);
  EXPECT_EQ(PixelFormatKind(&b), 2);
  EXPECT_EQ(PixelFormatKind(&c), 3);
  EXPECT_EQ(PixelFormatKind(&d), 4);
  EXPECT_EQ(PixelFormatKind(nullptr), 4);
  int32_t bpp = 0, last = 0;
  PixelLayout(3, true, bpp, last);
  EXPECT_EQ(bpp, 4);
  EXPECT_EQ(last, 3);
  PixelLayout(3, false, bpp, last);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(ClipRect(TRect(-3, -1, 50, 9), 10, 7), TRect(0, 0, 9, 6));
}

TEST(MaskCoefs, BlocksOfTwiceTheRadius) {
  auto b = Make(10, 7, ie8g, [](int, int) { return Rgb(0, 0, 0); });
  TBeMaskCoeffArray c;
  int32_t s = 0;
  TBEMask::GetMap_Coefs(c, s, b.get(), 2, sm_shadows, false);
  // Radius 2 gives blocks of 4 pixels. Partial blocks at the edge count too, so 10 columns need 3
  // blocks and 7 rows need 2.
  EXPECT_EQ(s, 4);
  EXPECT_EQ(c.Columns, 3);
  EXPECT_EQ(c.Rows, 2);
  // Twice 0.2 is less than a pixel, so the block size is raised to 1.
  TBEMask::GetMap_Coefs(c, s, b.get(), 0.2f, sm_shadows, false);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(c.Columns, 10);
}

struct CoefCase {
  const char* name;
  TBEMaskSmartMode mode;
  int level;
  bool invert;
  int want;
};
void PrintTo(const CoefCase& c, std::ostream* os) { *os << c.name; }
class MaskCoefByLevel : public ::testing::TestWithParam<CoefCase> {};

TEST_P(MaskCoefByLevel, UniformBlock) {
  const CoefCase& c = GetParam();
  // Gray formats take the blue argument, hence the level in third place. Radius 3 makes one 6 x 6
  // block of the whole picture, so At(0, 0) is the only coefficient.
  auto b = Make(6, 6, ie8g, [&](int, int) { return Rgb(0, 0, c.level); });
  TBeMaskCoeffArray coefs;
  int32_t s = 0;
  TBEMask::GetMap_Coefs(coefs, s, b.get(), 3, c.mode, c.invert);
  ASSERT_EQ(coefs.Columns, 1);
  EXPECT_EQ(coefs.At(0, 0), c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, MaskCoefByLevel,
                         ::testing::Values(CoefCase{"ShadowsBlack", sm_shadows, 0, false, 255},
                                           CoefCase{"ShadowsWhite", sm_shadows, 255, false, 0},
                                           CoefCase{"ShadowsBlackInverted", sm_shadows, 0, true, 0},
                                           CoefCase{"HilightsWhite", sm_hilights, 255, false, 255},
                                           CoefCase{"Midtones100", sm_midtones, 100, false, 255},
                                           CoefCase{"ShadowsMidtonesBlack", sm_shadows_midtones, 0, false, 255},
                                           CoefCase{"LumVariationFlat", sm_lum_Variation, 120, false, 0},
                                           CoefCase{"HueVariation", sm_hue_Variation, 40, false, 0}),
                         [](const ::testing::TestParamInfo<CoefCase>& i) { return std::string(i.param.name); });

TEST(MaskMap, FlatBlocksThenBlurredMask) {
  // Left half black, right half white: the shadow mask is high on the left and fades to the right.
  auto b = Make(40, 10, ie24RGB, [](int x, int) { return x < 20 ? Rgb(0, 0, 0) : Rgb(255, 255, 255); });
  TBEMask m;
  m.GetFromBMPTones(false, sm_shadows, b.get(), 2, false);
  EXPECT_EQ(m.Width(), 40);
  EXPECT_EQ(m.Height(), 10);
  EXPECT_EQ(m.X2(), 39);
  EXPECT_EQ(m.y2(), 9);
  // The limits are loose because the blur softens the block values; columns 19 and 21 lie on
  // either side of the edge at 20.
  EXPECT_GT(m.GetValue(0, 5), 200);
  EXPECT_LT(m.GetValue(39, 5), 50);
  EXPECT_GT(m.GetValue(19, 5), m.GetValue(21, 5));
  TBEMask inv;
  inv.GetFromBMPTones(false, sm_shadows, b.get(), 2, true);
  EXPECT_EQ(inv.GetValue(0, 5), 255 - m.GetValue(0, 5));
  EXPECT_EQ(b->PixelFormat(), ie24RGB);  // the picture itself is not touched
}

TEST(Mask, LoadsAndOutOfRangeAccess) {
  auto b = Make(2, 1, ie32RGB, [](int x, int) { return x == 0 ? Rgb(90, 60, 30) : Rgb(255, 255, 255); });
  TBEMask m;
  // The position set before loading is kept; X2 follows from it as 5 + 2 - 1 = 6.
  m.SetX1(5);
  m.LoadfromBMP(b.get(), false);
  EXPECT_EQ(m.GetValue(0, 0), 60);
  EXPECT_EQ(m.X1(), 5);
  EXPECT_EQ(m.X2(), 6);
  m.LoadfromBMP(b.get(), true);
  EXPECT_EQ(m.GetValue(0, 0), 195);
  EXPECT_EQ(m.GetValue(2, 0), 0);
  EXPECT_EQ(m.GetValue(-1, 0), 0);
  m.SetValue(7, 7, 9);  // ignored
  // True is stored as 1, not as 255.
  m.SetValue_bool(1, 0, true);
  EXPECT_EQ(m.GetValue(1, 0), 1);
  auto g = Make(3, 2, ie8g, [](int x, int y) { return Rgb(0, 0, x + 10 * y); });
  m.LoadFrom8bitBMP(g.get(), true);
  EXPECT_EQ(m.GetValue(2, 1), 12);
  m.Sety1(4);
  EXPECT_EQ(m.y2(), 5);
}

TEST(Mask, DefineAndRedefine) {
  TBEMask m;
  m.Define(3, 2, 1, 1, 7);
  EXPECT_EQ(m.X2(), 3);
  EXPECT_EQ(m.GetValue(2, 1), 7);
  m.SetValue(0, 0, 9);
  // Growing keeps old values at their positions within the mask and fills new cells with 0.
  m.ReDefine(4, 3, 0, 0);
  EXPECT_EQ(m.GetValue(0, 0), 9);
  EXPECT_EQ(m.GetValue(2, 1), 7);
  EXPECT_EQ(m.GetValue(3, 2), 0);
}

TEST(Mask, FromSelectionMask) {
  TIEMask sel;
  sel.AllocateBits(10, 8, 1);
  TBEMask m;
  m.DefineFromIeMask(&sel);  // nothing selected
  EXPECT_EQ(m.Width(), 0);
  EXPECT_EQ(m.Height(), 0);
  EXPECT_EQ(m.GetValue(0, 0), 0);
  sel.SetRectangle(2, 3, 4, 5, 255);
  m.DefineFromIeMask(&sel);
  EXPECT_EQ(m.X1(), 2);
  EXPECT_EQ(m.y1(), 3);
  EXPECT_EQ(m.Width(), sel.X2() - 2 + 1);
  // A selected pixel of the 1-bit selection becomes 255, while the 8-bit one below keeps its 100.
  EXPECT_EQ(m.GetValue(0, 0), 255);
  TIEMask sel8;
  sel8.AllocateBits(10, 8, 8);
  sel8.SetPixel(4, 4, 100);
  sel8.SyncRect();
  m.DefineFromIeMask(&sel8);
  EXPECT_EQ(m.X1(), 4);
  EXPECT_EQ(m.GetValue(0, 0), 100);
}

TEST(MaskCopyBitmap, BlendsByTheMaskValue) {
  auto dest = Make(3, 1, ie32RGB, [](int, int) { return Rgb(100, 100, 100); });
  auto src = Make(3, 1, ie32RGB, [](int, int) { return Rgb(200, 0, 255); });
  auto alphaBefore = Bytes(*dest);
  TBEMask m;
  m.Define(3, 1, 0, 0, 0);
  m.SetValue(0, 0, 255);
  m.SetValue(1, 0, 128);
  m.SetValue(2, 0, 0);
  auto d0 = Clone(*dest);
  m.CopyBitmap(d0.get(), src.get(), 0, false, false);
  EXPECT_EQ(Bytes(*d0), Bytes(*dest));
  auto d1 = Clone(*dest);
  m.CopyBitmap(d1.get(), src.get(), 255, false, false);
  EXPECT_EQ(d1->GetPixels_ie32RGB(0, 0).r, 200);
  EXPECT_EQ(d1->GetPixels_ie32RGB(0, 0).b, 255);
  // Only the colours are blended; the fourth byte keeps the value it had in dest.
  EXPECT_EQ(d1->GetPixels_ie32RGB(0, 0).a, dest->GetPixels_ie32RGB(0, 0).a);
  EXPECT_EQ(d1->GetPixels_ie32RGB(2, 0).r, 100);
  auto d2 = Clone(*dest);
  m.CopyBitmap(d2.get(), src.get(), 200, false, false);
  // w = 200 * 128 div 255 = 100; (100 * 200 + 155 * 100) div 255 = 139
  EXPECT_EQ(d2->GetPixels_ie32RGB(1, 0).r, 139);
  auto d3 = Clone(*dest);
  m.CopyBitmap(d3.get(), src.get(), 255, false, true);
  EXPECT_EQ(d3->GetPixels_ie32RGB(0, 0).r, 100);  // inverted: full mask leaves dest
  EXPECT_EQ(d3->GetPixels_ie32RGB(2, 0).r, 200);
}

TEST(MaskCopyBitmap, AlignedSourceCoversTheMaskRectangleOnly) {
  auto dest = Make(6, 4, ie24RGB, [](int, int) { return Rgb(0, 0, 0); });
  auto src = Make(2, 2, ie24RGB, [](int x, int y) { return Rgb(10 + x, 20 + y, 30); });
  TBEMask m;
  m.Define(4, 3, 3, 1, 255);  // wider than the source: only 2 x 2 pixels are blended
  // With the aligned flag the source starts at the mask's corner, so dest (4, 2) takes source (1,
  // 1). Dest (5, 1) and (3, 3) lie inside the mask but beyond the 2 x 2 source, and stay black.
  m.CopyBitmap(dest.get(), src.get(), 255, true, false);
  EXPECT_EQ(dest->GetPixels_ie24RGB(3, 1), Rgb(10, 20, 30));
  EXPECT_EQ(dest->GetPixels_ie24RGB(4, 2), Rgb(11, 21, 30));
  EXPECT_EQ(dest->GetPixels_ie24RGB(5, 1), Rgb(0, 0, 0));
  EXPECT_EQ(dest->GetPixels_ie24RGB(3, 3), Rgb(0, 0, 0));
}
