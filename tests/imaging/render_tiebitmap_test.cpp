// Rendering one buffer onto another: clipping, scaling, opacity, transparency, alpha, blend operations,
// display adjustments and the per-format sources, on small fixtures.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieblend.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/render_test_util.h"
#include "imaging/util/iecolorspace.h"

namespace {

struct Counter {
  int n = 0;
};

}  // namespace

TEST(RenderToTIEBitmap, OneToOneCopiesAndMarksChanged) {
  TIEBitmap src, dst;
  MakeRamp(src, 4, 3);
  dst.Allocate(6, 5, ie24RGB);
  FillRGB(dst, Px(1, 2, 3));
  int changes = 0;
  // The handler is set after the fill, so only what the drawing reports is counted.
  dst.OnChanged = [&](TObject*) { ++changes; };
  src.RenderToTIEBitmapEx(&dst, 1, 1, 4, 3, 0, 0, 4, 3);
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), Px(0, 0, 100));
  // The last drawn pixel is (1 + 3, 1 + 2) and holds source pixel (3, 2), hence 30 and 20.
  EXPECT_EQ(dst.GetPixels_ie24RGB(4, 3), Px(30, 20, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(1, 2, 3));
  EXPECT_EQ(dst.GetPixels_ie24RGB(5, 4), Px(1, 2, 3));
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(dst.Modified());
}

TEST(RenderToTIEBitmap, NothingDrawnIsNotAChange) {
  TIEBitmap src, dst;
  MakeRamp(src, 4, 3);
  dst.Allocate(6, 5, ie24RGB);
  FillRGB(dst, Px(1, 2, 3));
  int changes = 0;
  dst.OnChanged = [&](TObject*) { ++changes; };
  // The four calls are empty in different ways: no destination width, a start just past the right
  // edge, a start just past the bottom edge, and no source height.
  src.RenderToTIEBitmapEx(&dst, 0, 0, 0, 3, 0, 0, 4, 3);
  src.RenderToTIEBitmapEx(&dst, 6, 0, 4, 3, 0, 0, 4, 3);
  src.RenderToTIEBitmapEx(&dst, 0, 5, 4, 3, 0, 0, 4, 3);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 4, 3, 0, 0, 4, 0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(1, 2, 3));
}

TEST(RenderToTIEBitmap, NegativeStartWithReductionShiftsTheSource) {
  // 40 source columns onto 20 destination columns starting at x = -10: source starts 20 further right.
  TIEBitmap src, dst;
  // At 25 columns the highest red is 240, so the ramp doesn't wrap in a byte and a red value names
  // one column.
  MakeRamp(src, 25, 2);
  dst.Allocate(12, 2, ie24RGB);
  // 24 source columns over 12 make a step of 2. The 10 columns left of the buffer use up source
  // columns 0 .. 19, and only destination columns 0 and 1 remain to be drawn.
  src.RenderToTIEBitmapEx(&dst, -10, 0, 12, 2, 0, 0, 24, 2);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, 200);  // column 20
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0).r, 220);  // column 22
}

TEST(RenderToTIEBitmap, PointSamplingEnlargement) {
  TIEBitmap src, dst;
  MakeRamp(src, 2, 2);
  dst.Allocate(4, 4, ie24RGB);
  // Each source pixel becomes a 2 x 2 block. Destination columns 0 and 1 read source column 0, and
  // 2 and 3 read column 1, with no mixed value between them.
  src.RenderToTIEBitmapEx(&dst, 0, 0, 4, 4, 0, 0, 2, 2);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(0, 0, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), Px(0, 0, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 1), Px(10, 0, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 3), Px(10, 10, 100));
}

TEST(RenderToTIEBitmap, OpacityHalfWithoutAlpha) {
  TIEBitmap src, dst;
  src.Allocate(2, 1, ie24RGB);
  FillRGB(src, Px(255, 255, 255));
  dst.Allocate(2, 1, ie24RGB);
  FillRGB(dst, Px(0, 0, 0));
  src.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1, true, 255, rfNone, ielNormal, 0.5);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(126, 126, 126));  // weight 127: floor(255*127/256)
}

TEST(RenderToTIEBitmap, MixingEndsAreExact) {
  TIEBitmap src, dst;
  src.Allocate(3, 1, ie24RGB);
  // Red and green rise from the destination to the source and blue falls, so the mix is tried with
  // both signs of v - d.
  FillRGB(src, Px(200, 100, 0));
  src.AlphaChannel()->SetPixels_ie8(0, 0, 255);
  src.AlphaChannel()->SetPixels_ie8(1, 0, 0);
  src.AlphaChannel()->SetPixels_ie8(2, 0, 128);
  src.AlphaChannel()->SetFull(false);
  dst.Allocate(3, 1, ie24RGB);
  FillRGB(dst, Px(0, 50, 255));
  src.RenderToTIEBitmapEx(&dst, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(200, 100, 0));  // 255: the source exactly
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(0, 50, 255));   // 0: the destination exactly
  // 128: d + floor((v - d) * 128 / 256)
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), Px(100, 75, 127));
}

// One row of the table below. With enableAlpha false the alpha value is still written to the
// source, but must have no effect.
struct AlphaCase {
  int alpha, transparency;
  double opacity;
  bool enableAlpha;
  int want;  // red of a 200-red source over a 0-red destination
};

TEST(RenderToTIEBitmap, TransparencyOpacityAlphaTable) {
  // The results fit a weight of min(alpha, transparency) * opacity, cut to a whole number, and 200
  // * weight / 256 rounded down. Alpha 128 with transparency 64 gives 200 * 64 / 256 = 50, not the
  // 25 that multiplying the two would give. Alpha 200 at half opacity has weight 100 and gives 78.
  // Weight 255 gives the source exactly.
  const AlphaCase cases[] = {
      {255, 255, 1.0, true, 200},   {0, 255, 1.0, true, 0},     {128, 255, 1.0, true, 100},
      {128, 64, 1.0, true, 50},     {200, 255, 0.5, true, 78},  {0, 255, 1.0, false, 200},
      {0, 128, 1.0, false, 100},    {77, 100, 0.5, false, 39},  {255, 0, 1.0, true, 0},
  };
  for (const auto& c : cases) {
    TIEBitmap src, dst;
    src.Allocate(1, 1, ie24RGB);
    src.SetPixels_ie24RGB(0, 0, Px(200, 0, 0));
    src.AlphaChannel()->SetPixels_ie8(0, 0, uint8_t(c.alpha));
    src.AlphaChannel()->SetFull(false);
    dst.Allocate(1, 1, ie24RGB);
    dst.SetPixels_ie24RGB(0, 0, Px(0, 0, 0));
    src.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1, c.enableAlpha, c.transparency, rfNone, ielNormal,
                            c.opacity);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, c.want)
        << "alpha " << c.alpha << " transparency " << c.transparency << " opacity " << c.opacity;
  }
}

TEST(RenderToTIEBitmap, FullAlphaChannelIsIgnored) {
  TIEBitmap src, dst;
  src.Allocate(1, 1, ie24RGB);
  src.SetPixels_ie24RGB(0, 0, Px(200, 0, 0));
  // Alpha 0 would hide the pixel if it were read; the full mark set next must win over the stored
  // bytes.
  src.AlphaChannel()->SetPixels_ie8(0, 0, 0);
  src.AlphaChannel()->SetFull(true);
  dst.Allocate(1, 1, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0).r, 200);
}

TEST(RenderToTIEBitmap, BlendOperationWithAlpha) {
  for (int op : {int(ielMul), int(ielScreen), int(ielSoftLight), int(ielHue), int(ielDiv)}) {
    TIEBitmap src, dst;
    src.Allocate(2, 1, ie24RGB);
    FillRGB(src, Px(200, 40, 90));
    src.AlphaChannel()->SetPixels_ie8(0, 0, 255);
    src.AlphaChannel()->SetPixels_ie8(1, 0, 100);
    src.AlphaChannel()->SetFull(false);
    dst.Allocate(2, 1, ie24RGB);
    FillRGB(dst, Px(120, 220, 30));
    src.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1, true, 255, rfNone, TIERenderOperation(op), 1.0);
    TRGB b = Px(120, 220, 30);
    // IEBlend replaces b with the blended colour, which then serves both checks: pixel 0, with
    // alpha 255, must equal it, and pixel 1, with alpha 100, must lie between it and the old
    // destination.
    IEBlend(Px(200, 40, 90), b, TIERenderOperation(op), 0);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), b) << op;
    const TRGB d = Px(120, 220, 30);
    // The shift applies to the whole product and rounds down for negative differences too: from
    // 120 to 20 it adds -10000 >> 8 = -40 and gives 80.
    auto mix = [](int dd, int v) { return uint8_t(dd + ((v - dd) * 100 >> 8)); };
    // The braces list blue, green, red, the field order of TRGB.
    EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), (TRGB{mix(d.b, b.b), mix(d.g, b.g), mix(d.r, b.r)})) << op;
  }
}

TEST(RenderToTIEBitmap, StereoRowsFollowDestinationRows) {
  TIEBitmap src, dst;
  src.Allocate(1, 2, ie24RGB);
  FillRGB(src, Px(9, 9, 9));
  dst.Allocate(1, 4, ie24RGB);
  FillRGB(dst, Px(1, 1, 1));
  // Source row 0 lands on destination row 1 and is skipped, while source row 1 lands on row 2 and
  // is drawn. Choosing by source row would give the opposite picture, so an image moved by one row
  // still fills the same lines of the screen.
  src.RenderToTIEBitmapEx(&dst, 0, 1, 1, 2, 0, 0, 1, 2, true, 255, rfNone, ielStereoEven, 1.0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 1), Px(1, 1, 1));
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 2), Px(9, 9, 9));
}

TEST(RenderToTIEBitmap, UpdateRectangleLimitsDrawing) {
  TIEBitmap src, dst;
  MakeRamp(src, 4, 4);
  dst.Allocate(4, 4, ie24RGB);
  FillRGB(dst, Px(1, 1, 1));
  // Both tables start empty, are filled by the first call and are handed to the second. They hold
  // source positions for one geometry, so they can be reused only with the same rectangles.
  std::vector<int32_t> xl, yl;
  TRect upd(1, 1, 2, 2);
  src.RenderToTIEBitmap(&dst, &xl, &yl, &upd, 0, 0, 4, 4, 0, 0, 4, 4, true, false, 255, rfNone, false, ielNormal,
                        0.5);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(1, 1, 1));
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 3), Px(1, 1, 1));
  EXPECT_NE(dst.GetPixels_ie24RGB(1, 1), Px(1, 1, 1));
  // The tables passed back cover the drawn rectangle from its first column and row.
  ASSERT_EQ(xl.size(), 4u);
  ASSERT_EQ(yl.size(), 4u);
  // At one to one, destination column 3 reads source column 3.
  EXPECT_EQ(xl[3], 3);
  // Reusing them gives the same picture.
  TIEBitmap dst2;
  // A fresh destination is needed because opacity 0.5 mixes with what is already there; drawing
  // twice onto dst would give other pixels even with correct tables.
  dst2.Allocate(4, 4, ie24RGB);
  FillRGB(dst2, Px(1, 1, 1));
  src.RenderToTIEBitmap(&dst2, &xl, &yl, &upd, 0, 0, 4, 4, 0, 0, 4, 4, true, false, 255, rfNone, false, ielNormal,
                        0.5);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(dst2.GetPixels_ie24RGB(x, y), dst.GetPixels_ie24RGB(x, y));
}

TEST(RenderToTIEBitmap, SolidBackgroundReusesRows) {
  TIEBitmap src, dst;
  MakeRamp(src, 2, 2);
  dst.Allocate(2, 6, ie24RGB);
  FillRGB(dst, Px(5, 5, 5));
  // Two source rows spread over six, so each is used three times. ielAdd reads the destination, so
  // repeating a finished row is right only because the destination has a single colour.
  src.RenderToTIEBitmap(&dst, nullptr, nullptr, nullptr, 0, 0, 2, 6, 0, 0, 2, 2, true, true, 255, rfNone, true,
                        ielAdd, 1.0);
  // Column 1 adds (10, 10 * (y / 3), 100) to the grey of 5: row 2 still gives green 5, and row 3
  // gives 15.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(dst.GetPixels_ie24RGB(1, y), Px(15, 5 + 10 * (y / 3), 105)) << y;
}

TEST(RenderToTIEBitmap, ContrastMinus100GivesGrey) {
  TIEBitmap src, dst;
  MakeRamp(src, 3, 2);
  // The lowest contrast removes all differences between the pixels, leaving middle grey whatever
  // the source holds.
  src.SetContrast(-100);
  dst.Allocate(3, 2, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 3, 2, 0, 0, 3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(dst.GetPixels_ie24RGB(x, y), Px(128, 128, 128));
}

TEST(RenderToTIEBitmap, AdjustmentsMaskLimitsAdjustments) {
  TIEBitmap src, dst;
  src.Allocate(2, 1, ie24RGB);
  FillRGB(src, Px(10, 20, 30));
  src.SetChannelOffset(0, 50);
  src.GetAdjustmentsMask()->AllocateBits(2, 1, 8);
  // Only pixel 0 is marked, so its red goes from 10 to 60. Pixel 1 must still be drawn, just
  // without the offset: the mask limits the adjustment, not the drawing.
  src.GetAdjustmentsMask()->SetPixel(0, 0, 255);
  dst.Allocate(2, 1, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(60, 20, 30));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(10, 20, 30));
}

TEST(RenderToTIEBitmap, RangeStretchOfGrey) {
  TIEBitmap src, dst;
  src.Allocate(3, 1, ie8g);
  src.SetPixels_ie8(0, 0, 10);
  src.SetPixels_ie8(1, 0, 105);
  src.SetPixels_ie8(2, 0, 250);
  // Black and white values map 10 .. 200 onto 0 .. 255. 105 becomes 95 * 255 / 190 = 127.5, cut to
  // 127, and 250 lies above the white value and is limited to 255.
  src.SetBlackValue(10);
  src.SetWhiteValue(200);
  dst.Allocate(3, 1, ie24RGB);
  src.RenderToTIEBitmapEx(&dst, 0, 0, 3, 1, 0, 0, 3, 1);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(0, 0, 0));
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(127, 127, 127));
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 0), Px(255, 255, 255));
}

TEST(RenderToTIEBitmap, OtherFormatsAsColours) {
  TIEBitmap dst;
  dst.Allocate(2, 1, ie24RGB);
  {
    TIEBitmap s;
    s.Allocate(2, 1, ie1g);
    s.SetPixels_ie1g(0, 0, true);
    s.SetPixels_ie1g(1, 0, false);
    s.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(255, 255, 255));
    EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(0, 0, 0));
  }
  {
    TIEBitmap s;
    s.Allocate(2, 1, ie16g);
    // The high byte alone decides the 8-bit grey, so 0x1234 gives 0x12 without rounding.
    s.SetPixels_ie16g(0, 0, 0x1234);
    s.SetPixels_ie16g(1, 0, 0xFFFF);
    s.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(0x12, 0x12, 0x12));
    EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(255, 255, 255));
  }
  {
    TIEBitmap s;
    s.Allocate(2, 1, ie32f);
    // 0.5 * 255 is 127.5, cut to 127. Values above 1 wrap round instead of being limited, as the
    // next pixel shows.
    s.SetPixels_ie32f(0, 0, 0.5f);
    s.SetPixels_ie32f(1, 0, 2.0f);  // low 8 bits of 510
    s.RenderToTIEBitmapEx(&dst, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(127, 127, 127));
    EXPECT_EQ(dst.GetPixels_ie24RGB(1, 0), Px(254, 254, 254));
  }
  {
    TIEBitmap s;
    s.Allocate(1, 1, ie48RGB);
    // The components are listed red first here, unlike TRGB and TRGBA, and each keeps its high
    // byte.
    s.SetPixels_ie48RGB(0, 0, TRGB48{0xFF00, 0x8000, 0x0100});
    s.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(0xFF, 0x80, 0x01));
  }
  {
    TIEBitmap s;
    s.Allocate(1, 1, ie32RGB);
    s.SetPixels_ie32RGB(0, 0, TRGBA{1, 2, 3, 0});
    // If the zero byte acted as alpha, the destination would keep the pixel left by the block
    // before.
    s.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(3, 2, 1));  // the fourth byte is not alpha here
  }
  {
    TIEBitmap s;
    s.Allocate(1, 1, ieCMYK);
    s.SetPixels_ieCMYK(0, 0, TCMYK{255, 128, 0, 255});
    s.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1);
    // The expected colour comes from the conversion function itself, so this checks that the
    // drawing uses it, not that its formula is right.
    EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), IECMYK2RGB(TCMYK{255, 128, 0, 255}));
  }
}

TEST(RenderToTIEBitmap, PaletteAndGreySourcesBlendToo) {
  TIEBitmap s, dst;
  s.Allocate(1, 1, ie8p);
  // The palette colour must be looked up before blending: adding (100, 150, 200) to 50 gives the
  // expected sum, while the index 3 would not.
  s.SetPalette(3, Px(100, 150, 200));
  s.SetPixels_ie8(0, 0, 3);
  dst.Allocate(1, 1, ie24RGB);
  dst.SetPixels_ie24RGB(0, 0, Px(50, 50, 50));
  s.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1, true, 255, rfNone, ielAdd, 1.0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(150, 200, 250));
  TIEBitmap g;
  g.Allocate(1, 1, ie8g);
  g.SetPixels_ie8(0, 0, 128);
  dst.SetPixels_ie24RGB(0, 0, Px(200, 100, 0));
  g.RenderToTIEBitmapEx(&dst, 0, 0, 1, 1, 0, 0, 1, 1, true, 255, rfNone, ielMul, 1.0);
  EXPECT_EQ(dst.GetPixels_ie24RGB(0, 0), Px(100, 50, 0));
}

TEST(RenderToTIEBitmap, ChannelOffsetSetter) {
  TIEBitmap b;
  // Index 4 is refused: it stores nothing and doesn't switch the offsets on. A zero offset on a
  // valid channel doesn't switch them on either; the first nonzero one does.
  b.SetChannelOffset(4, 10);
  EXPECT_EQ(b.GetChannelOffset(4), 0);
  EXPECT_FALSE(b.EnableChannelOffset());
  b.SetChannelOffset(0, 0);
  EXPECT_FALSE(b.EnableChannelOffset());
  b.SetChannelOffset(2, -3);
  EXPECT_TRUE(b.EnableChannelOffset());
  EXPECT_EQ(b.GetChannelOffset(2), -3);
}

TEST(RenderToTIEBitmap, DrawToTIEBitmapForms) {
  TIEBitmap src, dst;
  MakeRamp(src, 3, 3);
  dst.Allocate(5, 5, ie24RGB);
  FillRGB(dst, Px(1, 1, 1));
  src.DrawToTIEBitmap(&dst, 2, 2, TIERectangle{1, 1, 0, 2});  // zero width: nothing
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 2), Px(1, 1, 1));
  // The rectangle is x, y, width, height, so source pixels (1, 1) and (2, 2) land on (2, 2) and
  // (3, 3).
  src.DrawToTIEBitmap(&dst, 2, 2, TIERectangle{1, 1, 2, 2});
  EXPECT_EQ(dst.GetPixels_ie24RGB(2, 2), Px(10, 10, 100));
  EXPECT_EQ(dst.GetPixels_ie24RGB(3, 3), Px(20, 20, 100));
  // Three columns onto two read column 1 * 3 / 2 = 1 for the second pixel. The stretch used for
  // resampling takes column 2 in the same case, so the two can't stand in for each other.
  src.DrawToTIEBitmap(&dst, TIERectangle{0, 0, 2, 2}, TIERectangle{0, 0, 3, 3}, rfNone);
  EXPECT_EQ(dst.GetPixels_ie24RGB(1, 1), Px(10, 10, 100));
}
