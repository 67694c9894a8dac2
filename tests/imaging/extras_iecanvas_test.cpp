/*
 * Draws through a TIECanvas laid over the canvas of a small bitmap and reads the pixels back, to
 * check fills, outlines, alpha, text, raster modes and palette colours. Each test builds its own
 * bitmap, wraps its canvas, sets pen, brush or font and then draws, so the tests share no state.
 * The wrapper receives a pointer to the bitmap's canvas, so the bitmap is declared first and
 * outlives it.
 */
#include <gtest/gtest.h>

#include "imaging/extras/iecanvas.h"

namespace {
TColor Px(TBitmap& b, int x, int y) { return b.GetPixelColor(x, y); }
// Valid for 32-bit bitmaps, where a pixel takes four bytes and the last is alpha.
int Alpha32(TBitmap& b, int x, int y) { return b.ScanLine(y)[4 * x + 3]; }
}  // namespace

TEST(ExtrasIECanvas, TransparentFillBlendsWithExactEdges) {
  TBitmap b(20, 20, pf24bit);
  TIECanvas c(&b.Canvas());
  c.Brush().SetColor(clBlack);
  c.Brush().SetTransparency(150);
  c.FillRect(Rect(5, 5, 10, 10));
  EXPECT_EQ(Px(b, 4, 5), clWhite);
  EXPECT_EQ(Px(b, 10, 5), clWhite);
  EXPECT_EQ(Px(b, 5, 10), clWhite);
  const int v = GetRValue(Px(b, 5, 5));
  // Black at an opacity of 150 out of 255 over white leaves 255 - 150 = 105; the tolerance of 2
  // allows for rounding in the blend.
  EXPECT_NEAR(v, 105, 2);
  EXPECT_EQ(Px(b, 9, 9), Px(b, 5, 5));
}

TEST(ExtrasIECanvas, ThinOutlineLiesOnPixelCentres) {
  TBitmap b(20, 20, pf24bit);
  TIECanvas c(&b.Canvas());
  c.Brush().SetStyle(bsClear);
  c.Pen().SetColor(clBlack);
  c.Rectangle(2, 2, 12, 12);
  EXPECT_EQ(Px(b, 2, 6), clBlack);
  // The right and bottom bounds are exclusive: a rectangle from 2 to 12 has its last column at 11.
  EXPECT_EQ(Px(b, 11, 6), clBlack);
  EXPECT_EQ(Px(b, 1, 6), clWhite);
  EXPECT_EQ(Px(b, 12, 6), clWhite);
  EXPECT_EQ(Px(b, 6, 6), clWhite);
}

TEST(ExtrasIECanvas, SourceCopyCarriesAlphaIntoA32BitTarget) {
  TBitmap b(20, 20, pf32bit);
  // All bytes start at zero, so an alpha above zero must come from the drawing.
  std::fill(b.Bits(), b.Bits() + b.RowLength() * 20, uint8_t(0));
  TIECanvas c(&b.Canvas());
  c.SetCompositingMode(ieCompositingModeSourceCopy, ieCompositingQualityHighQuality);
  // The shift moves the ellipse's box from 10..30 to 0..20, which fills the bitmap: the centre
  // lands on (10, 10), while the corner (0, 0) stays outside the curve.
  c.Translate(-10, -10);
  c.Pen().SetStyle(psClear);
  c.Brush().SetColor(clRed);
  c.Ellipse(10, 10, 30, 30);
  EXPECT_EQ(Alpha32(b, 10, 10), 255);
  EXPECT_EQ(Px(b, 10, 10), clRed);
  EXPECT_EQ(Alpha32(b, 0, 0), 0);
  // Without the reset the next rectangle would be shifted off the bitmap.
  c.ResetTransform();
  c.Brush().SetTransparency(100);
  c.FillRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(Alpha32(b, 1, 1), 100);
  // Red stays near 255 at alpha 100, so the colour is stored unblended and not multiplied by its
  // alpha.
  EXPECT_NEAR(GetRValue(Px(b, 1, 1)), 255, 2);
}

TEST(ExtrasIECanvas, DestroyCallbackAndReference) {
  TBitmap b(4, 4, pf24bit);
  TObject* seen = nullptr;
  {
    auto c = std::make_unique<TIECanvas>(&b.Canvas());
    c->ReferencedBitmap = &b;
    c->OnDestroy = [&](TObject* s) { seen = s; };
    // The address is kept because c is empty after the reset; it is compared but not dereferenced.
    TIECanvas* raw = c.get();
    c.reset();
    EXPECT_EQ(seen, raw);
  }
}

TEST(ExtrasIECanvas, TextMeasuresAndTurns) {
  TBitmap b(80, 80, pf24bit);
  TIECanvas c(&b.Canvas());
  c.Font().SetHeight(-16);
  c.Font().SetColor(clBlack);
  const TSize s = c.MeasureText(u"Wide text");
  EXPECT_GT(s.cx, s.cy);
  EXPECT_GT(s.cy, 10);
  // Half the measured width forces a line break, so the height has to grow.
  TRect narrow = Rect(0, 0, s.cx / 2, 100);
  EXPECT_GT(c.MeasureText(u"Wide text", &narrow).cy, s.cy);
  c.TextOut(20, 70, u"Wide", 90);
  // Turned counter-clockwise the text runs upwards from (20, 70) within x in [20, 20 + height].
  int inside = 0, outside = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      // Faint pixels from smoothed glyph edges are ignored; those at 128 or darker count as text.
      if (GetRValue(Px(b, x, y)) > 128) continue;
      (x >= 18 && x <= 20 + s.cy + 2 && y <= 72 && y > 70 - s.cx - 4) ? ++inside : ++outside;
    }
  EXPECT_GT(inside, 10);
  EXPECT_EQ(outside, 0);
}

TEST(ExtrasIECanvas, RasterModePenAndPaletteTarget) {
  TBitmap b(10, 10, pf24bit);
  TIECanvas c(&b.Canvas());
  c.Pen().SetMode(pmXor);
  c.Pen().SetColor(clWhite);
  c.MoveTo(0, 5);
  c.LineTo(10, 5);
  EXPECT_EQ(Px(b, 3, 5), clBlack);
  // LineTo has moved the pen position, so it is set back. The second white XOR over the same
  // pixels undoes the first.
  c.MoveTo(0, 5);
  c.LineTo(10, 5);
  EXPECT_EQ(Px(b, 3, 5), clWhite);
  TBitmap g(6, 6, pf8bit);
  TRGBQuad grey[256];
  // In this ramp index and grey level coincide, so the byte read back below is both the palette
  // index and the colour asked for, 128.
  for (int i = 0; i < 256; ++i) grey[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  g.SetColorTable(0, 256, grey);
  TIECanvas gc(&g.Canvas());
  gc.Brush().SetColor(PaletteRGB(128, 128, 128));
  gc.FillRect(Rect(0, 0, 3, 3));
  EXPECT_EQ(g.ScanLine(1)[1], 128);
}
