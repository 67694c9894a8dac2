// Rendering and compositing with a resample filter: the picture is resampled once into a temporary and
// drawn 1:1, so the result is the resampler's output, not point sampling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/resample/ieresample.h"
#include "platform/graphics/Graphics.h"
#include "resample_test_util.h"

using namespace ietest;

namespace {

// Fills a 24-bit picture with noise from a fixed seed, so runs repeat. Neighbouring pixels differ
// strongly, which makes a filtered result easy to tell from point sampling; a flat picture would
// look the same both ways.
void Noise24(TIEBitmap& b, int w, int h, unsigned seed) {
  b.Allocate(w, h, ie24RGB);
  Noise(b, seed);
}

// Source rectangle (x, y, w, h) copied into its own buffer.
void Crop(TIEBitmap& src, int x, int y, int w, int h, TIEBitmap& out) {
  // The crop keeps the source's format, and alpha is copied only if the source has it, so that
  // cropping does not add a channel.
  out.Allocate(w, h, src.PixelFormat());
  src.CopyRectTo(&out, x, y, 0, 0, w, h, src.HasAlphaChannel());
}

// Destination pixels (x0, y0)-(x0 + w - 1, y0 + h - 1) equal the ie24RGB picture p.
::testing::AssertionResult Shows(TIEBitmap& dst, int x0, int y0, TIEBitmap& p) {
  // The loops run over p alone: pixels of dst outside the placed picture are not looked at, and
  // the caller has to make sure that p fits. The position reported is the one inside p.
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      if (!(Px(dst, x0 + x, y0 + y) == Px(p, x, y)))
        return ::testing::AssertionFailure() << "differs at " << x << "," << y;
  return ::testing::AssertionSuccess();
}

bool Differ(TIEBitmap& a, TIEBitmap& b) { return !SamePixels(a, b); }

// Notes the arguments of each Render call and draws nothing, so a test can check what the bitmap
// asks of a provider without needing real pixels.
class RecordingProvider : public TIEVirtualBitmapProvider {
 public:
  struct Call {
    int32_t w, h, x1, y1, x2, y2, col0, row0, transparency;
    TIERenderOperation op;
    double opacity;
  };
  // Borrowed from the test. The bitmap owns the provider, so the vector has to outlive that
  // bitmap.
  std::vector<Call>* calls;
  std::vector<uint8_t> row;
  // One zeroed row of 64 three-byte pixels serves all GetSegment requests. A test picture must
  // therefore be no wider than 64 columns.
  explicit RecordingProvider(std::vector<Call>* c) : calls(c), row(64 * 3, 0) {}
  void Render(TIEBitmap*, TIEBitmap*, int32_t DestWidth, int32_t DestHeight, int32_t DestX1, int32_t DestY1,
              int32_t DestX2, int32_t DestY2, const int32_t* SrcCols, const int32_t* SrcRows, int32_t Transparency,
              TIERenderOperation RenderOperation, double Opacity) override {
    // Only the first entry of each table is copied, so nothing points into the caller's tables
    // after the call. -1 marks a null table.
    calls->push_back({DestWidth, DestHeight, DestX1, DestY1, DestX2, DestY2, SrcCols ? SrcCols[0] : -1,
                      SrcRows ? SrcRows[0] : -1, Transparency, RenderOperation, Opacity});
  }
  void* GetSegment(TIEBitmap*, int32_t, int32_t, int32_t) override { return row.data(); }
};

}  // namespace

// One resampling job: the filter, the source size, the destination size, and a name that ends up
// in the test's name and so must be unique and made of letters and digits.
struct FilteredCase {
  TResampleFilter filter;
  int sw, sh, dw, dh;
  const char* name;
};

class RenderFiltered : public ::testing::TestWithParam<FilteredCase> {};

// The whole source span is resampled to the destination size.
TEST_P(RenderFiltered, DrawsTheResampledSpan) {
  const FilteredCase c = GetParam();
  TIEBitmap src, dst, point;
  Noise24(src, c.sw, c.sh, 7);
  // The four spare pixels each way leave room for drawing at (2, 3), so the test also covers a
  // destination offset.
  dst.Allocate(c.dw + 4, c.dh + 4, ie24RGB);
  point.Allocate(c.dw + 4, c.dh + 4, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 2, 3, c.dw, c.dh, 0, 0, c.sw, c.sh, false, 255, c.filter);
  src.RenderToTIEBitmapEx(&point, 2, 3, c.dw, c.dh, 0, 0, c.sw, c.sh, false, 255, rfNone);
  // Guards the main check: had the filter been ignored, the result would equal the point-sampled
  // picture.
  EXPECT_TRUE(Differ(dst, point));

  TIEBitmap expect;
  expect.Allocate(c.dw, c.dh, ie24RGB);
  _ResampleEx(&src, &expect, nullptr, c.filter);
  EXPECT_TRUE(Shows(dst, 2, 3, expect));
}

// Under an update rectangle the drawn pixels are those of the full render, and nothing else is drawn.
TEST_P(RenderFiltered, UpdateRectangleDrawsThePixelsOfTheFullRender) {
  const FilteredCase c = GetParam();
  TIEBitmap src, full, part;
  Noise24(src, c.sw, c.sh, 11);
  std::vector<int32_t>* none = nullptr;
  full.Allocate(c.dw, c.dh, ie24RGB);
  src.RenderToTIEBitmap(&full, none, none, nullptr, 0, 0, c.dw, c.dh, 0, 0, c.sw, c.sh, false, false, 255, c.filter,
                        true, ielNormal, 1.0);
  // For the 20 x 15 case this is (5, 5) to (10, 13), clear of the picture's edges. Resampling that
  // part alone would treat its borders as picture edges, so the result is held against the full
  // render.
  const TRect upd(c.dw / 4, c.dh / 3, c.dw / 2, c.dh - 2);  // corners inclusive
  part.Allocate(c.dw, c.dh, ie24RGB);
  part.Fill(TRGBA{1, 2, 3, 255});
  src.RenderToTIEBitmap(&part, none, none, &upd, 0, 0, c.dw, c.dh, 0, 0, c.sw, c.sh, false, false, 255, c.filter,
                        true, ielNormal, 1.0);
  for (int y = 0; y < c.dh; ++y)
    for (int x = 0; x < c.dw; ++x) {
      // Both ends are compared with <=, because the update rectangle includes its right and bottom
      // corners, unlike a canvas fill.
      const bool inside = x >= upd.Left && x <= upd.Right && y >= upd.Top && y <= upd.Bottom;
      ASSERT_EQ(Px(part, x, y), inside ? Px(full, x, y) : (TRGB{1, 2, 3})) << x << "," << y;
    }
}

// The cases cover halving, enlarging by 2.5, uneven reduction, and a stretch that widens 12
// columns to 30 while squeezing 12 rows to 7, so both axes have to be scaled on their own.
INSTANTIATE_TEST_SUITE_P(Filters, RenderFiltered,
                         ::testing::Values(FilteredCase{rfLanczos3, 40, 30, 20, 15, "Lanczos3Halved"},
                                           FilteredCase{rfTriangle, 10, 8, 25, 20, "TriangleEnlarged"},
                                           FilteredCase{rfBilinear, 30, 20, 17, 11, "BilinearReduced"},
                                           FilteredCase{rfFastLinear, 12, 12, 30, 7, "FastLinearStretched"}),
                         [](const ::testing::TestParamInfo<FilteredCase>& i) { return std::string(i.param.name); });

TEST(RenderFilteredPath, AlphaIsResampledWithThePicture) {
  TIEBitmap src, dst;
  Noise24(src, 20, 20, 3);
  TIEBitmap* a = src.AlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) static_cast<uint8_t*>(a->GetScanLine(y))[x] = uint8_t(x < 10 ? 0 : 255);
  // The alpha was written straight through the row pointers, which bypasses the flag. It is
  // cleared here because half of the channel is 0.
  a->SetFull(false);
  dst.Allocate(10, 10, ie24RGB);
  dst.Fill(TRGBA{50, 60, 70, 255});
  src.RenderToTIEBitmapEx(&dst, 0, 0, 10, 10, 0, 0, 20, 20, true, 255, rfTriangle);

  // The same temporary, made by hand and drawn 1:1.
  TIEBitmap tmp, expect;
  tmp.Allocate(10, 10, ie24RGB);
  _ResampleEx(&src, &tmp, nullptr, rfTriangle);
  // Colour and alpha are resampled separately with the same filter, and only then blended with the
  // background. Blending first and resampling afterwards would give other values at the edge in
  // the middle.
  _Resampleie8g(src.AlphaChannel(), tmp.AlphaChannel(), rfTriangle);
  tmp.AlphaChannel()->SetFull(false);
  expect.Allocate(10, 10, ie24RGB);
  expect.Fill(TRGBA{50, 60, 70, 255});
  tmp.RenderToTIEBitmapEx(&expect, 0, 0, 10, 10, 0, 0, 10, 10, true, 255, rfNone);
  EXPECT_TRUE(SamePixels(dst, expect));
  // Column 0 covers source columns 0 and 1, and the triangle reaches only a few columns further,
  // far from the opaque half that starts at 10.
  EXPECT_EQ(Px(dst, 0, 5), (TRGB{50, 60, 70}));  // fully transparent left part keeps the destination
}

TEST(RenderFilteredPath, ReducedOneBitPictureAveragesItsBoxes) {
  // Columns alternate black and white: every 2 x 2 box of the reduction holds two set pixels.
  TIEBitmap src, dst;
  src.Allocate(16, 8, ie1g);
  // 0xAA is 10101010 in binary, so both bytes of each row set every second column.
  for (int y = 0; y < 8; ++y) static_cast<uint8_t*>(src.GetScanLine(y))[0] = 0xAA, static_cast<uint8_t*>(src.GetScanLine(y))[1] = 0xAA;
  dst.Allocate(8, 4, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 8, 4, 0, 0, 16, 8, false, 255, rfLanczos3);
  TIEBitmap expect;
  expect.Allocate(8, 4, ie24RGB);
  // The last two coordinates are inclusive corners: 15 and 7 cover the whole 16 x 8 picture. A
  // reduced one-bit picture is averaged in this way even though rfLanczos3 was asked for.
  _SubResample1bitFilteredEx(&src, 0, 0, 15, 7, &expect);
  EXPECT_TRUE(SamePixels(dst, expect));
  const uint8_t g = Px(dst, 3, 2).r;
  // The result must be a true grey. Sampling every second column would hit columns of one kind and
  // give pure black or pure white.
  EXPECT_GT(g, 0);
  EXPECT_LT(g, 255);
}

TEST(RenderFilteredPath, AdjustmentsApplyToTheResampledPicture) {
  TIEBitmap src, dst, plain;
  Noise24(src, 16, 16, 11);
  src.SetContrast(5);
  dst.Allocate(8, 8, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 8, 8, 0, 0, 16, 16, false, 255, rfHermite);
  // The same source is drawn again with contrast 0. Had the first render written the adjustment
  // into the source, both results would be alike.
  src.SetContrast(0);
  plain.Allocate(8, 8, ie24RGB);
  src.RenderToTIEBitmapEx(&plain, 0, 0, 8, 8, 0, 0, 16, 16, false, 255, rfHermite);
  EXPECT_TRUE(Differ(dst, plain));
}

TEST(MergeWithAlphaFiltered, ResamplesTheSourceFirst) {
  TIEBitmap src, dst, point, expect, resampled;
  Noise24(src, 12, 12, 5);
  // The three destinations start out equal, opaque black, so differences at the end come from the
  // way the source was resampled.
  for (TIEBitmap* d : {&dst, &point, &expect}) {
    d->Allocate(8, 8, ie24RGB);
    d->Fill(TRGBA{0, 0, 0, 255});
  }
  dst.MergeWithAlpha(&src, 0, 0, 8, 8, 255, rfBicubic, ielNormal, true, 0, 0, 1.0);
  point.MergeWithAlpha(&src, 0, 0, 8, 8, 255, rfNone, ielNormal, true, 0, 0, 1.0);
  resampled.Allocate(8, 8, ie24RGB);
  _IEResampleIEBitmap(&src, &resampled, rfBicubic);
  // A size of -1 means the source's own size. The picture already measures 8 x 8, so this merge
  // draws it 1:1 without a second resampling.
  expect.MergeWithAlpha(&resampled, 0, 0, -1, -1, 255, rfNone, ielNormal, false, 0, 0, 1.0);
  EXPECT_TRUE(SamePixels(dst, expect));
  EXPECT_TRUE(Differ(dst, point));
}

TEST(MergeWithAlphaFiltered, FourthByteAlphaSurvivesResampling) {
  TIEBitmap src, dst;
  src.Allocate(6, 6, ie32RGB);
  // The transparency lives only in the fourth byte. If resampling went through 24 bits and dropped
  // it, the source would count as opaque and paint 200 over the destination.
  src.Fill(TRGBA{200, 200, 200, 0});  // invisible
  dst.Allocate(3, 3, ie24RGB);
  dst.Fill(TRGBA{10, 20, 30, 255});
  dst.MergeWithAlpha(&src, 0, 0, 3, 3, 255, rfLanczos3, ielNormal, true, 0, 0, 1.0);
  EXPECT_EQ(Px(dst, 1, 1), (TRGB{10, 20, 30}));
  EXPECT_EQ(dst.GetAlpha(1, 1), 255);
}

TEST(StretchRectToFiltered, CopiesTheResampledRectangle) {
  TIEBitmap src, dst, point, part, tmp;
  Noise24(src, 20, 16, 9);
  dst.Allocate(12, 10, ie24RGB);
  point.Allocate(12, 10, ie24RGB);
  src.StretchRectTo(&dst, 1, 1, 9, 7, 4, 2, 15, 12, rfMitchell, 255, 1.0);
  src.StretchRectTo(&point, 1, 1, 9, 7, 4, 2, 15, 12, rfNone, 255, 1.0);
  // The expected picture is built from the cropped rectangle, so at its borders the filter must
  // not draw on source pixels lying just outside it.
  Crop(src, 4, 2, 15, 12, part);
  tmp.Allocate(9, 7, ie24RGB);
  _ResampleEx(&part, &tmp, nullptr, rfMitchell);
  EXPECT_TRUE(Shows(dst, 1, 1, tmp));
  EXPECT_TRUE(Differ(dst, point));
  // The source has no alpha channel, so the drawn pixels get the full alpha, 255 * 1.0.
  EXPECT_EQ(dst.GetAlpha(5, 5), 255);
}

TEST(StretchRectToFiltered, RectangleOutsideTheSourceReadsNothingOutside) {
  TIEBitmap src, dst;
  Noise24(src, 8, 8, 1);
  dst.Allocate(4, 4, ie24RGB);
  dst.Fill(TRGBA{1, 2, 3, 255});
  // The rectangle spans source columns and rows 4 to 11 of an 8 x 8 picture. A kernel would need
  // pixels that do not exist, so the call point-samples instead of reading past the buffer.
  src.StretchRectTo(&dst, 0, 0, 4, 4, 4, 4, 8, 8, rfLanczos3, 255, 1.0);  // point-sampled fallback, clipped
  // Destination columns and rows 0 and 1 sample source 4 and 6; 2 and 3 would sample 8 and 10, outside.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(Px(dst, x, y), x < 2 && y < 2 ? Px(src, 4 + 2 * x, 4 + 2 * y) : (TRGB{1, 2, 3})) << x << "," << y;
}

TEST(RenderToCanvasFiltered, TwentyFourBitPictureIsKernelResampled) {
  TIEBitmap src, expect;
  Noise24(src, 24, 18, 4);
  TBitmap target(10, 9, pf24bit);
  src.RenderToCanvas(&target.Canvas(), 0, 0, 10, 9, rfLanczos3, 0, TColor(0xFFFFFF));
  expect.Allocate(10, 9, ie24RGB);
  _ResampleEx(&src, &expect, nullptr, rfLanczos3);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 10; ++x) {
      const TColor c = target.GetPixelColor(x, y);
      const TRGB e = Px(expect, x, y);
      // TColor has red in its low byte while TRGB lists blue first, so the bytes are passed from
      // the highest to the lowest.
      ASSERT_EQ((TRGB{uint8_t((c >> 16) & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t(c & 0xFF)}), e) << x << "," << y;
    }
}

TEST(VirtualProvider, RenderIsCalledWithTheDrawnBoundsAndTables) {
  std::vector<RecordingProvider::Call> calls;
  TIEBitmap v, dst;
  // The bitmap takes ownership of the provider. The vector is declared before the bitmap and so
  // destroyed after it, which keeps the provider's pointer valid.
  v.SetVirtualBitmapProvider(std::make_unique<RecordingProvider>(&calls));
  v.Allocate(20, 10, ie24RGB);
  dst.Allocate(30, 30, ie24RGB);
  v.RenderToTIEBitmapEx(&dst, 5, 6, 10, 5, 4, 2, 20 - 4, 10 - 2, true, 255, rfNone);
  // The same geometry with another transparency, operation and opacity: these have to reach the
  // provider unchanged, because it does the blending itself.
  v.RenderToTIEBitmapEx(&dst, 5, 6, 10, 5, 4, 2, 20 - 4, 10 - 2, true, 100, rfNone, ielMul, 0.5);
  ASSERT_EQ(calls.size(), 2u);
  // The provider gets the size of the whole destination, 30 x 30, and the drawn area as inclusive
  // bounds: 5 + 10 - 1 = 14 and 6 + 5 - 1 = 10. The tables begin at the source offset, 4 and 2.
  EXPECT_EQ(calls[0].w, 30);
  EXPECT_EQ(calls[0].h, 30);
  EXPECT_EQ(calls[0].x1, 5);
  EXPECT_EQ(calls[0].y1, 6);
  EXPECT_EQ(calls[0].x2, 14);
  EXPECT_EQ(calls[0].y2, 10);
  EXPECT_EQ(calls[0].col0, 4);
  EXPECT_EQ(calls[0].row0, 2);
  EXPECT_EQ(calls[0].transparency, 255);
  EXPECT_EQ(calls[0].opacity, 1.0);
  EXPECT_EQ(calls[1].transparency, 100);
  EXPECT_EQ(calls[1].op, ielMul);
  EXPECT_EQ(calls[1].opacity, 0.5);
}

// A 100-column ramp zoomed 2:1 and repainted in a strip: the strip shows the ramp where the full render
// does, at the same scale.
TEST(RenderFilteredPath, PartialRepaintOfAZoomedRampMatchesTheFullRender) {
  TIEBitmap ramp, full, part;
  ramp.Allocate(100, 5, ie24RGB);
  // Each column is 2 brighter than the one before, up to 198, so a shift of one source column
  // changes the level by 2.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 100; ++x) SetPx(ramp, x, y, TRGB{uint8_t(2 * x), uint8_t(2 * x), uint8_t(2 * x)});
  std::vector<int32_t>* none = nullptr;
  full.Allocate(200, 10, ie24RGB);
  part.Allocate(200, 10, ie24RGB);
  ramp.RenderToTIEBitmap(&full, none, none, nullptr, 0, 0, 200, 10, 0, 0, 100, 5, false, false, 255, rfTriangle, true,
                         ielNormal, 1.0);
  // The strip starts at an odd column, which falls halfway into source column 12. Resampling just
  // the strip from a whole source column would shift or rescale the ramp.
  const TRect upd(25, 0, 49, 4);
  ramp.RenderToTIEBitmap(&part, none, none, &upd, 0, 0, 200, 10, 0, 0, 100, 5, false, false, 255, rfTriangle, true,
                         ielNormal, 1.0);
  // Destination column 30 has its centre at source position 30.5 / 2 - 0.5 = 14.75, where the ramp
  // is 29.5. This anchors the full render itself before the strip is compared with it.
  EXPECT_NEAR(Px(full, 30, 2).r, 30, 1);
  for (int x = 25; x <= 49; ++x) EXPECT_EQ(Px(part, x, 2), Px(full, x, 2)) << x;
}
