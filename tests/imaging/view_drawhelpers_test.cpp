// View drawing helpers drawn on small platform bitmaps and image buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/filters/iegblur.h"
#include "imaging/view/iedrawhelpers.h"
#include "platform/graphics/Graphics.h"

namespace {

std::unique_ptr<TBitmap> White(int w, int h) {
  auto b = std::make_unique<TBitmap>(w, h, pf24bit);
  b->Canvas().Brush().SetColor(clWhite);
  b->Canvas().Brush().SetStyle(bsSolid);
  b->Canvas().FillRect(TRect(0, 0, w, h));
  return b;
}

int Red(TColor c) { return c & 0xFF; }
int Blue(TColor c) { return (c >> 16) & 0xFF; }

}  // namespace

TEST(ViewDraw, ThreeDRectEdges) {
  auto b = White(20, 20);
  TCanvas& c = b->Canvas();
  IEDraw3DRect(&c, 2, 2, 10, 10, clRed, clBlue);
  EXPECT_EQ(b->GetPixelColor(2, 5), clRed);    // left edge
  EXPECT_EQ(b->GetPixelColor(5, 2), clRed);    // top edge
  EXPECT_EQ(b->GetPixelColor(5, 10), clBlue);  // bottom edge
  EXPECT_EQ(b->GetPixelColor(10, 5), clBlue);  // right edge
  EXPECT_EQ(b->GetPixelColor(2, 10), clBlue);  // the bottom line starts where the left one did
  EXPECT_EQ(b->GetPixelColor(10, 2), clWhite);  // both lines stop short of the top-right corner
  EXPECT_EQ(b->GetPixelColor(5, 5), clWhite);
}

TEST(ViewDraw, SolidShadowStrips) {
  auto b = White(120, 60);
  TCanvas& c = b->Canvas();
  c.Brush().SetColor(clBlack);
  IERightShadow(&c, nullptr, 100, 0, 104, 50, iestSolid, clBlack);
  EXPECT_EQ(b->GetPixelColor(100, 5), clBlack);
  EXPECT_EQ(b->GetPixelColor(103, 50), clBlack);
  EXPECT_EQ(b->GetPixelColor(104, 5), clWhite);
  EXPECT_EQ(b->GetPixelColor(100, 4), clWhite);
  EXPECT_EQ(b->GetPixelColor(100, 51), clWhite);

  auto d = White(60, 30);
  d->Canvas().Brush().SetColor(clBlack);
  IEBottomShadow(&d->Canvas(), nullptr, 0, 20, 50, 24, iestSolid, clBlack);  // fills (5, 20)-(51, 24)
  EXPECT_EQ(d->GetPixelColor(5, 20), clBlack);
  EXPECT_EQ(d->GetPixelColor(50, 23), clBlack);
  EXPECT_EQ(d->GetPixelColor(4, 20), clWhite);
  EXPECT_EQ(d->GetPixelColor(5, 24), clWhite);

  auto n = White(20, 20);
  IERightShadow(&n->Canvas(), nullptr, 5, 0, 9, 19, iestNone, clBlack);
  EXPECT_EQ(n->GetPixelColor(5, 10), clWhite);
}

TEST(ViewDraw, SmoothShadowOnImageBuffer) {
  TIEBitmap bmp(30, 30, ie24RGB);
  bmp.Fill(TRGBA{255, 255, 255, 255});
  IERightShadow(nullptr, &bmp, 20, 0, 24, 29, iestSmooth1, clBlack);
  // Column 20 (c = 0): l = 5 / (5 / 3) = 3, f = exp(-1.6); column 24 (c = 4): l = 0.6.
  const int f0 = static_cast<int>(255 * std::exp(-0.1 - 9.0 / 6));
  const int f4 = static_cast<int>(255 * std::exp(-0.1 - 0.36 / 6));
  EXPECT_EQ(bmp.GetPixels_ie24RGB(20, 10).r, f0);
  EXPECT_EQ(bmp.GetPixels_ie24RGB(24, 10).g, f4);
  EXPECT_EQ(bmp.GetPixels_ie24RGB(20, 4).b, 255);   // rows start at y1 + w
  EXPECT_EQ(bmp.GetPixels_ie24RGB(20, 27).b, f0);   // and end at y2 + c - w + 3
  EXPECT_EQ(bmp.GetPixels_ie24RGB(20, 28).b, 255);
  EXPECT_EQ(bmp.GetPixels_ie24RGB(19, 10).b, 255);

  TIEBitmap bot(30, 30, ie24RGB);
  bot.Fill(TRGBA{255, 255, 255, 255});
  IEBottomShadow(nullptr, &bot, 0, 20, 29, 24, iestSmooth1, clBlack);
  // Row 20 (r = 0): l = -5 / (5 / 3) = -3.
  EXPECT_EQ(bot.GetPixels_ie24RGB(10, 20).r, f0);
  EXPECT_EQ(bot.GetPixels_ie24RGB(4, 20).r, 255);
}

TEST(ViewDraw, SmoothShadowOnCanvas) {
  auto b = White(40, 40);
  IERightShadow(&b->Canvas(), nullptr, 20, 0, 24, 29, iestSmooth1, clBlack);
  const int f0 = static_cast<int>(255 * std::exp(-0.1 - 9.0 / 6));
  EXPECT_EQ(Red(b->GetPixelColor(20, 10)), f0);

  auto g = White(40, 40);
  IERightShadow(&g->Canvas(), nullptr, 10, 0, 14, 19, iestSmooth2, clBlack);
  const double e = std::numbers::e;
  // Row 0: v = 255; row 10: v = exp(-0.5) / e * 255, below the column's own value exp(0) / e * 255.
  EXPECT_EQ(g->GetPixelColor(10, 0), clWhite);
  const int t0 = static_cast<int>(std::exp(0.0) / e * 255);
  EXPECT_EQ(Red(g->GetPixelColor(10, 10)), t0);
  EXPECT_EQ(g->GetPixelColor(10, 10), t0 + t0 * 256 + t0 * 65536);
  const int t5 = static_cast<int>(std::exp(1.0) / e * 255);
  EXPECT_EQ(Red(g->GetPixelColor(15, 10)), t5);
  // From row 17 on the start column moves right: at row 20 it is 4.
  EXPECT_EQ(g->GetPixelColor(10, 20), clWhite);
  EXPECT_NE(g->GetPixelColor(14, 20), clWhite);

  auto h = White(40, 40);
  IEBottomShadow(&h->Canvas(), nullptr, 0, 10, 19, 14, iestSmooth2, clBlack);
  EXPECT_EQ(Red(h->GetPixelColor(10, 10)), t0);
}

TEST(ViewDraw, HintBoxStaysWithinLimits) {
  auto b = White(200, 100);
  TCanvas& c = b->Canvas();
  TBrush brush;
  brush.SetColor(clYellow);
  TFont font;
  std::unique_ptr<TBitmap> save;
  int x = 190, y = -5;
  const TSize ext = c.TextExtent(u"Hint");
  IEDrawHint(&c, x, y, u"Hint", &font, &brush, save, 200, 100, clWhite, clGray);
  const int w = ext.cx + 12, h = ext.cy + 12;
  EXPECT_EQ(x, 200 - w - 1);  // ends one pixel before the right limit
  EXPECT_EQ(y, 0);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->Width(), w);
  EXPECT_EQ(save->Height(), h);
  EXPECT_EQ(save->GetPixelColor(0, 0), clWhite);  // what was there before
  EXPECT_EQ(b->GetPixelColor(x + 6, y + 6), clWhite);  // the frame's first colour
  EXPECT_EQ(b->GetPixelColor(x + w - 1, y + h - 3), clGray);
  EXPECT_EQ(b->GetPixelColor(x + w - 3, y + h - 3), clYellow);  // the brush inside
  EXPECT_EQ(b->GetPixelColor(x + 2, y + 2), clWhite);  // the margin is left alone
}

TEST(ViewDraw, HintBox2IsTranslucentYellow) {
  auto b = White(200, 100);
  int x = -3, y = 4;
  IEDrawHint2(&b->Canvas(), x, y, u"Zoom", u"Zoom 1000%");
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 4);
  const TColor inside = b->GetPixelColor(30, 10);
  EXPECT_EQ(Red(inside), 255);
  EXPECT_LT(Blue(inside), 240);
  EXPECT_GT(Blue(inside), 100);
  EXPECT_EQ(b->GetPixelColor(3, 3), clWhite);
}

TEST(ViewDraw, GrayedOutDarkensOutsideTheMark) {
  auto b = White(40, 40);
  IEDrawGrayedOut(&b->Canvas(), 0, 0, 40, 40, 20, 20, 10, 30);  // empty mark
  EXPECT_EQ(b->GetPixelColor(5, 5), clWhite);
  IEDrawGrayedOut(&b->Canvas(), 0, 0, 40, 40, 10, 10, 30, 30);
  EXPECT_LT(Red(b->GetPixelColor(5, 5)), 130);
  EXPECT_GT(Red(b->GetPixelColor(5, 5)), 80);
  EXPECT_LT(Red(b->GetPixelColor(35, 20)), 130);
  EXPECT_LT(Red(b->GetPixelColor(20, 5)), 130);
  EXPECT_LT(Red(b->GetPixelColor(20, 35)), 130);
  EXPECT_EQ(b->GetPixelColor(20, 20), clWhite);
}

TEST(ViewDraw, GradientFill) {
  EXPECT_TRUE(LoadGradLibrary());
  auto b = White(10, 4);
  EXPECT_TRUE(IEDrawGradient(TRect(0, 0, 10, 4), &b->Canvas(), clBlack, clWhite, false));
  EXPECT_EQ(b->GetPixelColor(0, 2), clBlack);
  EXPECT_EQ(Red(b->GetPixelColor(5, 2)), 255 * 5 / 10);
  EXPECT_EQ(Red(b->GetPixelColor(9, 0)), 255 * 9 / 10);
  auto v = White(4, 10);
  EXPECT_TRUE(IEDrawGradient(TRect(0, 0, 4, 10), &v->Canvas(), clRed, clBlue, true));
  EXPECT_EQ(v->GetPixelColor(1, 0), clRed);
  EXPECT_EQ(Blue(v->GetPixelColor(1, 9)), 255 * 9 / 10);
  EXPECT_FALSE(IEDrawGradient(TRect(0, 0, 4, 10), nullptr, clRed, clBlue, true));
}

TEST(ViewDraw, DibDisplay) {
  // A 2 x 2 24-bit DIB, bottom-up: the first row in memory is the picture's bottom row.
  std::vector<uint8_t> dib(40 + 2 * 8, 0);
  dib[0] = 40; dib[4] = 2; dib[8] = 2; dib[12] = 1; dib[14] = 24;
  uint8_t* px = dib.data() + 40;
  const uint8_t bottom[6] = {255, 0, 0, 0, 255, 0};  // blue, green
  const uint8_t top[6] = {0, 0, 255, 255, 255, 255};  // red, white
  std::memcpy(px, bottom, 6);
  std::memcpy(px + 8, top, 6);
  HDRAWDIB h = IEDrawDibOpen();
  ASSERT_NE(h, nullptr);
  auto b = White(10, 10);
  EXPECT_EQ(IEDrawDibRealize(h, &b->Canvas(), false), 0u);
  EXPECT_TRUE(IEDrawDibDraw(h, &b->Canvas(), 3, 4, -1, -1, dib.data(), nullptr, 0, 0, -1, -1, 0));
  EXPECT_EQ(b->GetPixelColor(3, 4), clRed);
  EXPECT_EQ(b->GetPixelColor(4, 4), clWhite);
  EXPECT_EQ(b->GetPixelColor(3, 5), clBlue);
  EXPECT_EQ(b->GetPixelColor(4, 5), clLime);
  // Stretched to 4 x 4.
  EXPECT_TRUE(IEDrawDibDraw(h, &b->Canvas(), 0, 0, 4, 4, dib.data(), px, 0, 0, 2, 2, 0));
  EXPECT_EQ(b->GetPixelColor(1, 1), clRed);
  EXPECT_EQ(b->GetPixelColor(3, 3), clLime);
  // Compressed or absurd DIBs are refused.
  dib[16] = 1;
  EXPECT_FALSE(IEDrawDibDraw(h, &b->Canvas(), 0, 0, -1, -1, dib.data(), nullptr, 0, 0, -1, -1, 0));
  dib[16] = 0;
  dib[7] = 0x7F;
  EXPECT_FALSE(IEDrawDibDraw(h, &b->Canvas(), 0, 0, -1, -1, dib.data(), nullptr, 0, 0, -1, -1, 0));
  IEDrawDibClose(h);
}

TEST(ViewDraw, RectShadowHaloGeometry) {
  TIEBitmap b;
  b.Allocate(50, 50, ie24RGB);
  b.Fill(TRGBA{200, 200, 200, 255});
  IERectShadow(&b, 10, 12, 30, 32, clBlack);
  auto v = [&](int x, int y) { return b.GetPixels_ie24RGB(x, y).g; };
  // The rectangle [x1, x2) x [y1, y2) and everything beyond the five-pixel frame stay.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 12 && y < 32;
      const bool frame = x >= 5 && x <= 35 && y >= 7 && y <= 37;
      if (inside || !frame) {
        EXPECT_EQ(v(x, y), 200) << x << "," << y;
      }
    }
  // The halo is the rectangle (x1, y1)-(x2 + 2, y2 + 2) blurred with radius 2.5. Away from its corners a
  // row of it is a step: mask column c sums the taps that land on the filled columns 5 .. 27.
  TIEGaussKernel k;
  _IEMakeGaussKernel(k, 2.5);
  ASSERT_LE(k.Size, 11);
  uint32_t all = 0;
  for (int i = -k.Size; i <= k.Size; ++i) all += uint32_t(k.Int(i));
  auto mask = [&](int c) {
    uint32_t h = 0;
    for (int i = -k.Size; i <= k.Size; ++i)
      if (c + i >= 5 && c + i <= 27) h += uint32_t(k.Int(i)) * 255;
    const uint32_t hv = std::min<uint32_t>((h + 32768) >> 16, 255);
    return int(std::min<uint32_t>((hv * all + 32768) >> 16, 255));
  };
  for (int x : {5, 7, 9, 30, 31, 32, 35}) {
    const int m = mask(x - 10 + 5);
    EXPECT_EQ(v(x, 23), Trunc(200 * (1 - m / 255.0))) << x;
  }
  EXPECT_LT(v(9, 23), v(7, 23));
  EXPECT_LT(v(32, 23), v(9, 23));  // the halo reaches further on the right and bottom
}

TEST(ViewDraw, RectShadowOnlyOnTwentyFourBitBuffers) {
  TIEBitmap g;
  g.Allocate(20, 20, ie8g);
  g.Fill(100.0);
  IERectShadow(&g, 5, 5, 10, 10, clBlack);
  EXPECT_EQ(static_cast<uint8_t*>(g.GetScanLine(11))[6], 100);
  IERectShadow(nullptr, 5, 5, 10, 10, clBlack);
  TIEBitmap c;
  c.Allocate(8, 8, ie24RGB);
  c.Fill(TRGBA{50, 50, 50, 255});
  IERectShadow(&c, -20, -20, 2, 2, clBlack);  // halo partly outside the bitmap
  EXPECT_EQ(c.GetPixels_ie24RGB(1, 1).g, 50);
  EXPECT_LT(c.GetPixels_ie24RGB(2, 0).g, c.GetPixels_ie24RGB(7, 0).g);
  EXPECT_LT(c.GetPixels_ie24RGB(7, 0).g, 50);
}
