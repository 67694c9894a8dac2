/*
 * Draws small figures on in-memory bitmaps and compares single pixels or row bytes with values
 * worked out by hand. New bitmaps start white, so a white pixel usually marks a place the drawing
 * did not reach. Pen, brush, mode, clip and origin are set on the bitmap's canvas before drawing,
 * and the result is read back from the bitmap. Thin lines reaching far outside the target are
 * instead compared with a plain reference walk, while a counter of points walked bounds the work
 * spent on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/graphics/Graphics.h"

namespace {

// Colour of a pixel read straight from the 24-bit rows.
TColor At24(TBitmap& b, int x, int y) {
  // The bytes of a pixel lie in the order blue, green, red, so this holds for pf24bit bitmaps
  // only.
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return RGB(p[2], p[1], p[0]);
}

}  // namespace

TEST(GraphicsBitmap, RowsAreBottomUpAndPadded) {
  TBitmap b(5, 3, pf24bit);
  // 5 pixels take 15 bytes, and rows are padded to a multiple of 4, giving 16.
  EXPECT_EQ(b.RowLength(), 16);
  EXPECT_EQ(b.ScanLine(2), b.Bits());
  // The top row lies last in memory, after two rows of 16 bytes.
  EXPECT_EQ(b.ScanLine(0), b.Bits() + 32);
  EXPECT_THROW(b.ScanLine(3), Exception);
  TBitmap m(9, 2, pf1bit);
  EXPECT_EQ(m.RowLength(), 4);
  TBitmap f(3, 1, pf4bit);
  EXPECT_EQ(f.RowLength(), 4);
  b.SetPixelFormat(pfDevice);
  EXPECT_EQ(b.PixelFormat(), pf32bit);
  EXPECT_THROW(b.SetSize(-1, 3), Exception);
  // The refused resize must leave the old size in place.
  EXPECT_EQ(b.Width(), 5);
}

TEST(GraphicsBitmap, ResizeKeepsTopLeftAndFillsWhite) {
  TBitmap b(2, 2, pf24bit);
  b.SetPixelColor(0, 0, clRed);
  b.SetPixelColor(1, 1, clBlue);
  b.SetSize(3, 3);
  EXPECT_EQ(b.GetPixelColor(0, 0), clRed);
  EXPECT_EQ(b.GetPixelColor(1, 1), clBlue);
  EXPECT_EQ(b.GetPixelColor(2, 2), clWhite);
}

TEST(GraphicsBitmap, FormatConversions) {
  TBitmap b(4, 1, pf24bit);
  b.SetPixelColor(0, 0, clBlack);
  b.SetPixelColor(1, 0, RGB(250, 250, 250));
  b.SetPixelColor(2, 0, RGB(255, 0, 0));
  b.SetPixelFormat(pf1bit);
  // The leftmost pixel is the highest bit, so the four pixels read 0101; the mask drops the bits
  // past the width.
  EXPECT_EQ(b.ScanLine(0)[0] & 0xF0, 0x50);  // black, white, black (red is nearer black), white
  b.SetPixelFormat(pf8bit);
  EXPECT_EQ(b.GetPixelColor(0, 0), clBlack);
  EXPECT_EQ(b.GetPixelColor(1, 0), clWhite);
  TBitmap c(2, 1, pf24bit);
  c.SetPixelColor(0, 0, RGB(255, 255, 255));
  c.SetPixelFormat(pf15bit);
  EXPECT_EQ(c.ScanLine(0)[0] | (c.ScanLine(0)[1] << 8), 0x7FFF);
  TBitmap d(1, 1, pf24bit);
  d.SetPixelFormat(pf16bit);
  EXPECT_EQ(d.ScanLine(0)[0] | (d.ScanLine(0)[1] << 8), 0xFFFF);
  // Green has 6 bits and the others 5, and reading back only shifts them up: 31 * 8 = 248, 63 * 4
  // = 252.
  EXPECT_EQ(d.GetPixelColor(0, 0), RGB(248, 252, 248));
}

TEST(GraphicsBitmap, ColorTableAndBmpRoundTrip) {
  TBitmap b(3, 2, pf8bit);
  TRGBQuad grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  EXPECT_EQ(b.SetColorTable(0, 256, grey), 256);
  b.ScanLine(0)[0] = 17;
  b.ScanLine(1)[2] = 200;
  TMemoryStream ms;
  b.SaveToStream(ms);
  // File header, info header, 256 table entries of 4 bytes, then two rows of 3 bytes padded to 4.
  EXPECT_EQ(ms.Size(), 14 + 40 + 1024 + 8);
  ms.SetPosition(0);
  TBitmap c;
  c.LoadFromStream(ms);
  EXPECT_EQ(c.PixelFormat(), pf8bit);
  EXPECT_EQ(c.Width(), 3);
  EXPECT_EQ(c.ScanLine(0)[0], 17);
  EXPECT_EQ(c.ScanLine(1)[2], 200);
  EXPECT_EQ(c.ColorTable(77), grey[77]);
  // A truncated file is refused and leaves the bitmap as it was.
  TMemoryStream cut;
  cut.Write(ms.Memory(), ms.Size() - 3);
  cut.SetPosition(0);
  EXPECT_THROW(c.LoadFromStream(cut), Exception);
  EXPECT_EQ(c.Width(), 3);
}

TEST(GraphicsCanvas, RectangleExcludesRightAndBottom) {
  TBitmap b(12, 12, pf24bit);
  TCanvas& c = b.Canvas();
  c.Pen().SetColor(clRed);
  c.Brush().SetColor(clBlue);
  c.Rectangle(2, 3, 8, 9);
  EXPECT_EQ(At24(b, 2, 3), clRed);
  // The last column and row painted are 8 - 1 and 9 - 1.
  EXPECT_EQ(At24(b, 7, 8), clRed);
  EXPECT_EQ(At24(b, 8, 8), clWhite);
  EXPECT_EQ(At24(b, 7, 9), clWhite);
  EXPECT_EQ(At24(b, 1, 3), clWhite);
  EXPECT_EQ(At24(b, 3, 4), clBlue);
  EXPECT_EQ(At24(b, 6, 7), clBlue);
  // FillRect ignores the pen and fills [Left, Right) x [Top, Bottom).
  c.Brush().SetColor(clLime);
  c.FillRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(At24(b, 1, 1), clLime);
  EXPECT_EQ(At24(b, 2, 1), clWhite);
  EXPECT_EQ(At24(b, 1, 2), clWhite);
}

TEST(GraphicsCanvas, WidePenIsCentredOnTheOutline) {
  TBitmap b(20, 20, pf24bit);
  TCanvas& c = b.Canvas();
  c.Brush().SetStyle(bsClear);
  c.Pen().SetWidth(3);
  c.Rectangle(5, 5, 15, 15);
  // Outline runs through column 5; a 3-pixel pen covers 4..6.
  EXPECT_EQ(At24(b, 4, 10), clBlack);
  EXPECT_EQ(At24(b, 6, 10), clBlack);
  EXPECT_EQ(At24(b, 3, 10), clWhite);
  EXPECT_EQ(At24(b, 7, 10), clWhite);
  // The right edge runs through column 14, so the pen covers 13..15.
  EXPECT_EQ(At24(b, 15, 10), clBlack);
  EXPECT_EQ(At24(b, 16, 10), clWhite);
  // Inside-frame keeps the pen within the rectangle.
  TBitmap d(20, 20, pf24bit);
  d.Canvas().Brush().SetStyle(bsClear);
  d.Canvas().Pen().SetWidth(3);
  d.Canvas().Pen().SetStyle(psInsideFrame);
  d.Canvas().Rectangle(5, 5, 15, 15);
  EXPECT_EQ(At24(d, 4, 10), clWhite);
  EXPECT_EQ(At24(d, 5, 10), clBlack);
  EXPECT_EQ(At24(d, 7, 10), clBlack);
  EXPECT_EQ(At24(d, 8, 10), clWhite);
  // The band on this side is 12..14, ending at the last column inside the rectangle.
  EXPECT_EQ(At24(d, 14, 10), clBlack);
  EXPECT_EQ(At24(d, 15, 10), clWhite);
}

TEST(GraphicsCanvas, EllipseStaysInsideBounds) {
  TBitmap b(20, 20, pf24bit);
  TCanvas& c = b.Canvas();
  c.Brush().SetColor(clBlue);
  c.Ellipse(0, 0, 11, 11);
  EXPECT_EQ(At24(b, 0, 5), clBlack);
  EXPECT_EQ(At24(b, 10, 5), clBlack);
  EXPECT_EQ(At24(b, 5, 10), clBlack);
  EXPECT_EQ(At24(b, 11, 5), clWhite);
  EXPECT_EQ(At24(b, 5, 11), clWhite);
  EXPECT_EQ(At24(b, 5, 5), clBlue);
  // The corner belongs to the bounding box but not to the curve, so it keeps the background.
  EXPECT_EQ(At24(b, 0, 0), clWhite);
}

TEST(GraphicsCanvas, LineLeavesOutLastPoint) {
  TBitmap b(10, 10, pf24bit);
  TCanvas& c = b.Canvas();
  c.MoveTo(1, 1);
  c.LineTo(5, 1);
  EXPECT_EQ(At24(b, 1, 1), clBlack);
  EXPECT_EQ(At24(b, 4, 1), clBlack);
  EXPECT_EQ(At24(b, 5, 1), clWhite);
  // The pen still moves to the end point it left unpainted, so a following LineTo would start by
  // painting it.
  EXPECT_EQ(c.PenPos(), TPoint(5, 1));
}

TEST(GraphicsCanvas, XorTwiceRestores) {
  TBitmap b(16, 16, pf24bit);
  TCanvas& c = b.Canvas();
  c.Brush().SetColor(RGB(10, 200, 30));
  c.FillRect(Rect(0, 0, 8, 16));
  TBitmap before;
  before.Assign(b);
  c.Pen().SetMode(pmXor);
  c.Pen().SetColor(RGB(0x55, 0xAA, 0x0F));
  c.Brush().SetStyle(bsClear);
  c.Rectangle(2, 2, 14, 14);
  c.MoveTo(0, 0);
  c.LineTo(15, 12);
  // This pixel is on the rectangle's left edge and off the diagonal, so it has been inverted just
  // once.
  EXPECT_EQ(At24(b, 2, 5), RGB(10 ^ 0x55, 200 ^ 0xAA, 30 ^ 0x0F));
  // Where the outline and the diagonal cross, the first pass already flipped a pixel twice;
  // repeating both figures makes the count even everywhere.
  c.Rectangle(2, 2, 14, 14);
  c.MoveTo(0, 0);
  c.LineTo(15, 12);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(At24(b, x, y), At24(before, x, y)) << x << "," << y;
  c.Pen().SetMode(pmNot);
  c.MoveTo(0, 3);
  c.LineTo(4, 3);
  // Each channel becomes 255 minus its value: 10, 200, 30 turn into 245, 55, 225, whatever the
  // pen's colour.
  EXPECT_EQ(At24(b, 0, 3), RGB(245, 55, 225));
}

TEST(GraphicsCanvas, PaletteFormatsDrawThroughTheirTable) {
  TBitmap b(10, 4, pf1bit);
  TCanvas& c = b.Canvas();
  c.Brush().SetColor(clBlack);
  c.FillRect(Rect(0, 0, 3, 4));
  // Three black pixels clear the top three bits, leaving 00011111.
  EXPECT_EQ(b.ScanLine(2)[0], 0x1F);
  EXPECT_EQ(b.ScanLine(2)[1] & 0xC0, 0xC0);
  c.Pen().SetMode(pmNot);
  c.MoveTo(0, 0);
  c.LineTo(10, 0);
  // Row 0 held 00011111 and each bit is flipped, giving 11100000.
  EXPECT_EQ(b.ScanLine(0)[0], 0xE0);
  // Grey 8-bit: a palette-relative colour lands on its exact index.
  TBitmap g(4, 4, pf8bit);
  TRGBQuad grey[256];
  for (int i = 0; i < 256; ++i) grey[i] = TRGBQuad{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  g.SetColorTable(0, 256, grey);
  g.Canvas().Brush().SetColor(PaletteRGB(77, 77, 77));
  g.Canvas().FillRect(Rect(1, 1, 3, 3));
  EXPECT_EQ(g.ScanLine(1)[1], 77);
  EXPECT_EQ(g.ScanLine(2)[2], 77);
  EXPECT_EQ(g.ScanLine(3)[3], 15);  // the default table's white, untouched
  TBitmap f(4, 1, pf4bit);
  f.Canvas().SetPixels(1, 0, clRed);
  // The left pixel of a pair is the high half of the byte: untouched white is index 15, red is
  // index 9.
  EXPECT_EQ(f.ScanLine(0)[0], 0xF9);
  EXPECT_EQ(f.Canvas().Pixels(1, 0), clRed);
}

TEST(GraphicsCanvas, TextHasExtentAndPaints) {
  TBitmap b(80, 30, pf24bit);
  TCanvas& c = b.Canvas();
  c.Font().SetHeight(-14);
  c.Font().SetColor(clBlack);
  TSize e = c.TextExtent(u"Hello");
  EXPECT_GT(e.cx, 10);
  EXPECT_GE(e.cy, 14);
  c.Brush().SetStyle(bsClear);
  c.TextOut(2, 2, u"Hello");
  int dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) dark += GetRValue(At24(b, x, y)) < 128;
  EXPECT_GT(dark, 10);
  EXPECT_EQ(c.PenPos(), TPoint(2 + e.cx, 2));
  // At 96 dots per inch a height of 14 is 14 * 72 / 96 = 10.5 points, reported as 11.
  EXPECT_EQ(c.Font().Size(), 11);
}

TEST(GraphicsCanvas, CopyRectAndStretchDraw) {
  TBitmap src(2, 2, pf24bit);
  src.SetPixelColor(0, 0, clRed);
  src.SetPixelColor(1, 1, clBlue);
  TBitmap dst(8, 8, pf24bit);
  // Each source pixel becomes a 2 x 2 block, so (1,1) comes from the red pixel and (2,2) from the
  // blue one.
  dst.Canvas().StretchDraw(Rect(0, 0, 4, 4), src);
  EXPECT_EQ(At24(dst, 1, 1), clRed);
  EXPECT_EQ(At24(dst, 2, 2), clBlue);
  EXPECT_EQ(At24(dst, 3, 0), clWhite);
  EXPECT_EQ(At24(dst, 4, 4), clWhite);
  dst.Canvas().CopyRect(Rect(4, 4, 6, 6), src.Canvas(), Rect(0, 0, 2, 2));
  EXPECT_EQ(At24(dst, 4, 4), clRed);
  dst.Canvas().SetCopyMode(cmSrcInvert);
  dst.Canvas().Draw(4, 4, src);
  // The source is XORed in, and equal colours cancel to black: red on red here, white on white at
  // (5,4).
  EXPECT_EQ(At24(dst, 4, 4), clBlack);
  EXPECT_EQ(At24(dst, 5, 4), clBlack);
}

TEST(GraphicsCanvas, ClipAndOrigin) {
  TBitmap b(10, 10, pf24bit);
  TCanvas& c = b.Canvas();
  c.IntersectClipRect(Rect(2, 2, 5, 5));
  c.Brush().SetColor(clRed);
  c.FillRect(Rect(0, 0, 10, 10));
  EXPECT_EQ(At24(b, 2, 2), clRed);
  EXPECT_EQ(At24(b, 5, 5), clWhite);
  EXPECT_EQ(At24(b, 1, 2), clWhite);
  EXPECT_EQ(c.ClipRect(), Rect(2, 2, 5, 5));
  c.ResetClip();
  c.SetOrigin(TPoint(3, 3));
  // The logical point (0,0) lands on (3,3), which the clipped fill had made red, so blue there
  // shows the shift.
  c.SetPixels(0, 0, clBlue);
  EXPECT_EQ(At24(b, 3, 3), clBlue);
}

TEST(GraphicsCanvas, StretchDIBitsReadsBottomUpRows) {
  // 2 x 2, 24 bits, bottom-up: the first row in memory is the bottom row.
  TBitmapInfoHeader h;
  h.biWidth = 2;
  h.biHeight = 2;
  h.biBitCount = 24;
  const uint8_t bits[16] = {0, 0, 255, 0, 255, 0, 0, 0,  // bottom: red, green
                            255, 0, 0, 0, 0, 0, 0, 0};   // top: blue, black
  TBitmap dst(4, 4, pf24bit);
  EXPECT_EQ(StretchDIBits(dst.Canvas(), 0, 0, 2, 2, 0, 0, 2, 2, bits, sizeof bits, &h, sizeof h), 2);
  EXPECT_EQ(At24(dst, 0, 0), clBlue);
  EXPECT_EQ(At24(dst, 0, 1), clRed);
  EXPECT_EQ(At24(dst, 1, 1), clLime);
  EXPECT_EQ(At24(dst, 2, 2), clWhite);
  // Too few bytes for the header's picture: nothing drawn.
  EXPECT_EQ(StretchDIBits(dst.Canvas(), 0, 0, 2, 2, 0, 0, 2, 2, bits, 8, &h, sizeof h), 0);
}

namespace {

// A thin line walked whole, step by step, as the canvas has always placed its points: the reference for
// lines whose ends lie far outside the target. Points outside [0, W) x [Top, Bottom) are not kept.
struct TWholeWalk {
  std::vector<int> Runs;  // the pen style's runs, on first; empty for a solid pen
  // Run is the index of the current run, even for on and odd for off, and Left the points
  // remaining in it. Both carry over between calls, so dashes continue round corners; the caller
  // must set Left to the first run's length, or that run would end after one point.
  int Run = 0, Left = 0;
  void Walk(TPoint a, TPoint b, const std::function<void(int64_t, int64_t, bool)>& Put) {
    // The ends are widened to 64 bits before subtracting, because the distance between two 32-bit
    // coordinates can overflow an int.
    int64_t dx = std::abs(int64_t(b.X) - a.X), dy = std::abs(int64_t(b.Y) - a.Y);
    const int sx = a.X < b.X ? 1 : -1, sy = a.Y < b.Y ? 1 : -1;
    int64_t x = a.X, y = a.Y;
    const bool alongX = dx >= dy;
    // Starts at half the longer distance, and the shorter axis steps whenever the value falls
    // below zero. From (0,0) to (4,2) it starts at 2 and the points are (0,0), (1,0), (2,1),
    // (3,1).
    int64_t err = (alongX ? dx : dy) / 2;
    // The end point is left out, so the next line of the figure supplies it and no joint uses up
    // two points of the dash pattern.
    for (int64_t i = 0, n = alongX ? dx : dy; i < n; ++i) {
      const bool on = Runs.empty() || Run % 2 == 0;
      Put(x, y, on);
      if (!Runs.empty() && --Left <= 0) {
        Run = (Run + 1) % static_cast<int>(Runs.size());
        Left = Runs[static_cast<size_t>(Run)];
      }
      if (alongX) {
        x += sx;
        err -= dy;
        if (err < 0) y += sy, err += dx;
      } else {
        y += sy;
        err -= dx;
        if (err < 0) x += sx, err += dy;
      }
    }
  }
};

}  // namespace

// A thin line's points are walked only where the area drawn holds them: points far outside cost nothing,
// and every pixel is the one a whole walk gives, dashes and gaps included, in every band of rows.
TEST(GraphicsCanvas, ThinLinesFarOutsideDrawOnlyWhatShows) {
  struct TCase {
    TPenStyle Style;
    bool Closed, OpaqueGaps;
    int W, H;
    std::vector<TPoint> Points;
  };
  const std::vector<TPoint> far = {{-300000, 40}, {500, 90100}, {130, -7}, {257000, -250001}, {17, 60}, {-9, 123457}};
  const std::vector<TPoint> across = {{-410000, -400000}, {400000, 410003}, {-350000, 380000}, {1200, -371000}};
  const std::vector<TCase> cases = {
      {psSolid, false, false, 200, 150, far},   {psDot, true, false, 200, 150, far},
      {psDashDot, false, true, 200, 150, far},  {psDashDotDot, false, true, 190, 170, across},
      {psDash, false, true, 1100, 1100, across}, {psSolid, false, false, 1100, 1100, across},
  };
  for (size_t ci = 0; ci < cases.size(); ++ci) {
    const TCase& c = cases[ci];
    TBitmap b(c.W, c.H, pf24bit);
    TCanvas& cv = b.Canvas();
    cv.Brush().SetColor(clBlue);
    cv.Brush().SetStyle(bsSolid);
    cv.FillRect(Rect(0, 0, c.W, c.H));
    cv.Brush().SetColor(clLime);
    // A solid brush paints the pen's gaps lime, while a clear one leaves the blue showing.
    cv.Brush().SetStyle(c.OpaqueGaps ? bsSolid : bsClear);
    cv.Pen().SetColor(clRed);
    cv.Pen().SetWidth(1);
    cv.Pen().SetStyle(c.Style);
    // The result is dropped on purpose: the call empties the counter, so the next reading covers
    // this figure alone.
    TakeCanvasThinPointsWalked();
    if (c.Closed) cv.Polygon(c.Points.data(), static_cast<int>(c.Points.size()));
    else cv.Polyline(c.Points.data(), static_cast<int>(c.Points.size()));
    // A closed figure has one more line, from the last point back to the first.
    const size_t segs = c.Closed ? c.Points.size() : c.Points.size() - 1;
    // A band holds about 2^20 pixels. At width 1100 it is 953 rows, so 1100 rows need two bands;
    // the smaller targets fit in one.
    const int64_t bandH = std::clamp<int64_t>((int64_t(1) << 20) / c.W, 1, c.H);
    const int64_t bands = (c.H + bandH - 1) / bandH;
    // A band walks at most its width or its height of each line.
    EXPECT_LE(TakeCanvasThinPointsWalked(), int64_t(segs) * bands * std::max<int64_t>(c.W, bandH)) << "case " << ci;

    // The reference: the target blue, then each band of rows walked whole, its style from the start.
    std::vector<TColor> want(size_t(c.W) * c.H, clBlue);
    // The order of the rows must match the indexes chosen for r below, and lengths alternate on
    // and off, in points.
    static const std::vector<std::vector<int>> runs = {{}, {18, 6}, {3, 3}, {9, 6, 3, 6}, {9, 3, 3, 3, 3, 3}};
    const size_t r = c.Style == psDash ? 1 : c.Style == psDot ? 2 : c.Style == psDashDot ? 3 : c.Style == psDashDotDot ? 4 : 0;
    for (int64_t top = 0; top < c.H; top += bandH) {
      TWholeWalk walk{runs[r]};
      if (!walk.Runs.empty()) walk.Left = walk.Runs[0];
      for (size_t i = 0; i < segs; ++i)
        walk.Walk(c.Points[i], c.Points[(i + 1) % c.Points.size()], [&](int64_t x, int64_t y, bool on) {
          if (x < 0 || x >= c.W || y < top || y >= std::min<int64_t>(top + bandH, c.H)) return;
          // Later lines overwrite earlier ones, so where lines cross, an opaque gap may replace
          // red with lime.
          if (on) want[size_t(y) * c.W + size_t(x)] = clRed;
          else if (c.OpaqueGaps) want[size_t(y) * c.W + size_t(x)] = clLime;
        });
    }
    int wrong = 0;
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x)
        if (At24(b, x, y) != want[size_t(y) * c.W + size_t(x)] && wrong++ < 3)
          ADD_FAILURE() << "case " << ci << " pixel " << x << "," << y << " is " << std::hex << At24(b, x, y) << " not " << want[size_t(y) * c.W + size_t(x)] << std::dec;
    EXPECT_EQ(wrong, 0) << "case " << ci;
  }
  // The 32-bit ends, many times over: nothing walked beyond the target.
  std::vector<TPoint> zigzag;
  for (int i = 0; i < 1000; ++i)
    zigzag.push_back(i % 2 ? TPoint(INT32_MAX - i, INT32_MAX - 3 * i) : TPoint(INT32_MIN + 5 * i, INT32_MIN + i));
  TBitmap b(64, 48, pf24bit);
  b.Canvas().Brush().SetStyle(bsClear);
  b.Canvas().Pen().SetMode(pmXor);
  b.Canvas().Pen().SetStyle(psDot);
  TakeCanvasThinPointsWalked();
  b.Canvas().Polygon(zigzag.data(), static_cast<int>(zigzag.size()));
  // The 48 rows form one band, so each of the 1000 lines may cost at most the width, 64 points.
  EXPECT_LE(TakeCanvasThinPointsWalked(), int64_t(1000) * 64);
}
