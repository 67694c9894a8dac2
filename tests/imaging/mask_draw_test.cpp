// Selection mask on platform canvases: inversion, outline, outer shading and masked bitmap copies.
#include <gtest/gtest.h>

#include <string>

#include "imaging/bitmaps/iemask.h"
#include "platform/graphics/Graphics.h"

namespace {
// Drops the top byte of the colour value, so the comparisons see only its 24 colour bits.
TColor C(TBitmap& b, int x, int y) { return b.GetPixelColor(x, y) & 0xFFFFFF; }
void Solid(TBitmap& b, TColor c) {
  b.Canvas().Brush().SetColor(c);
  b.Canvas().FillRect(TRect(0, 0, b.Width(), b.Height()));
}
}  // namespace

TEST(MaskDraw, InvertCanvasInvertsSelectedPixels) {
  TIEMask m;
  m.AllocateBits(4, 4, 1);
  m.SetRectangle(1, 1, 2, 2, 1);
  TBitmap b(8, 8, pf24bit);
  Solid(b, TColor(0xFFFFFF));
  // Mask pixels 1 to 2 cover canvas pixels 2 to 5 at this scale. The checks below take the
  // outermost inverted corners (2, 2) and (5, 5) and their diagonal neighbours (1, 1) and (6, 6),
  // so a shift of one pixel either way fails.
  m.InvertCanvas(&b.Canvas(), 0, 0, 8, 8, 0, 0, 4, 4);  // 2x enlargement
  EXPECT_EQ(C(b, 2, 2), 0);
  EXPECT_EQ(C(b, 5, 5), 0);
  EXPECT_EQ(C(b, 1, 1), 0xFFFFFF);
  EXPECT_EQ(C(b, 6, 6), 0xFFFFFF);
  TIEMask g;
  g.AllocateBits(4, 4, 8);
  g.Fill(255);
  g.InvertCanvas(&b.Canvas(), 0, 0, 8, 8, 0, 0, 4, 4);  // 8-bit masks are not inverted
  EXPECT_EQ(C(b, 1, 1), 0xFFFFFF);
}

TEST(MaskDraw, OutlineOfARectangle) {
  TIEMask m;
  m.AllocateBits(8, 8, 1);
  m.SetRectangle(2, 2, 5, 5, 1);
  TBitmap b(8, 8, pf24bit);
  Solid(b, TColor(0x808080));
  TRect drawn;
  m.DrawOutline(&b.Canvas(), 0, 0, 8, 8, 0, 0, 8, 8, 0, TColor(0x0000FF), TColor(0x00FF00), &drawn);
  auto painted = [&](int x, int y) { return C(b, x, y) != 0x808080; };
  for (int i = 2; i <= 5; ++i) {
    EXPECT_TRUE(painted(i, 2)) << i;
    EXPECT_TRUE(painted(i, 5)) << i;
    EXPECT_TRUE(painted(2, i)) << i;
    EXPECT_TRUE(painted(5, i)) << i;
  }
  EXPECT_FALSE(painted(3, 3));
  EXPECT_FALSE(painted(4, 4));
  EXPECT_FALSE(painted(1, 1));
  EXPECT_FALSE(painted(6, 6));
  // Dashes: (x + y + counter) mod 8 < 4 takes the second colour.
  EXPECT_EQ(C(b, 2, 2), 0x0000FF);  // 4 -> first colour
  // 3 + 2 + 0 = 5 is not below 4, so this pixel keeps the first colour.
  EXPECT_EQ(C(b, 3, 2), 0x0000FF);
  EXPECT_EQ(C(b, 5, 5), 0x00FF00);  // 10 mod 8 = 2
}

TEST(MaskDraw, OuterShading) {
  TIEMask m;
  m.AllocateBits(4, 2, 8);
  m.SetRectangle(0, 0, 1, 1, 255);
  TBitmap b(4, 2, pf24bit);
  Solid(b, TColor(0xC8C8C8));
  // An opacity of 51 is 51 / 255 = 0.2 of black, so grey 200 becomes 160, which is 0xA0.
  m.DrawOuter(&b, 0, 0, 4, 2, 0, 0, 4, 2, 51, TColor(0x000000));
  EXPECT_EQ(C(b, 0, 0), 0xC8C8C8);
  EXPECT_EQ(C(b, 3, 1), 0xA0A0A0);  // 200 * (1 - 0.2)
  Solid(b, TColor(0xFFFFFF));
  m.DrawOuter(&b, 0, 0, 4, 2, 0, 0, 4, 2, -1, TColor(0));
  // With -1 the shading is a pattern: of the outer pixels checked, those with an even x + y turn
  // 0x616161, while (3, 0), with an odd sum, stays white.
  EXPECT_EQ(C(b, 2, 0), 0x616161);
  EXPECT_EQ(C(b, 3, 0), 0xFFFFFF);
  EXPECT_EQ(C(b, 3, 1), 0x616161);
}

TEST(MaskDraw, CopyBitmapSelectedPixels) {
  TIEMask m;
  m.AllocateBits(3, 1, 1);
  m.SetPixel(1, 0, 1);
  TBitmap s(3, 1, pf24bit), d(3, 1, pf24bit);
  Solid(s, TColor(0x112233));
  Solid(d, TColor(0));
  m.CopyBitmap(&d, &s, false, false);
  EXPECT_EQ(C(d, 0, 0), 0);
  EXPECT_EQ(C(d, 1, 0), 0x112233);
  TBitmap box(1, 1, pf24bit);
  // With the third argument true, the selection's box lands at the target's origin: source pixel
  // (1, 0) arrives at (0, 0), so a 1 x 1 target is enough.
  m.CopyBitmap(&box, &s, true, false);
  EXPECT_EQ(C(box, 0, 0), 0x112233);
}
