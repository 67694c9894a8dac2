// The curves dialog's pictures: the channel histogram under the graph, the curve with its points,
// the crosshair, and the preview through the four tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "apps/tonevale/dialogs/curvesdialog.h"
#include "imaging/bitmaps/iebitmap.h"
#include "imaging/layers/ieview_intf.h"

// Paints the graph in layers and feeds the curves into the preview. GetHist counts the view's
// bitmap, PaintHistogram turns one channel's counts into HistogramPicture, DrawCurve copies that
// into CurvePicture and adds the curve, and DrawCrosshair copies the result onto the control and
// adds the cross. DrawCurve also fills the current channel's table as it plots, and
// ApplyCurveToBitmap reads the tables through CombinedTables, so a moved point reaches the pixels
// only after DrawCurve. The graph puts input 0 to 255 at x 8 to 263 and output 0 to 255 at y 263
// up to 8.
void FitSize(int w, int h, int maxW, int maxH, int& NewW, int& NewH) {
  if (w <= 0 || h <= 0) {
    NewW = NewH = 0;
    return;
  }
  if (w < maxW && h < maxH) {
    NewW = w;
    NewH = h;
    return;
  }
  // Products widened: pictures may be large.
  if (h < w) {
    // 4000 by 3000 into 536 by 542 gives 536 by 402. If the height is still too large it decides
    // instead: 1000 by 900 into 800 by 600 first gives 800 by 720, then 666 by 600.
    NewW = std::min(w, maxW);
    NewH = int(int64_t(h) * NewW / w);
    if (NewH > maxH) {
      NewW = int(int64_t(w) * maxH / h);
      NewH = maxH;
    }
  } else {
    NewH = std::min(h, maxH);
    NewW = int(int64_t(w) * NewH / h);
    if (NewW > maxW) {
      NewH = int(int64_t(h) * maxW / w);
      NewW = maxW;
    }
  }
}

TColor BlendColors(TColor c1, TColor c2, int p) {
  c1 = ColorToRGB(c1);
  c2 = ColorToRGB(c2);
  // p = 30 gives 76.8, rounded to 77; a byte of 192 against 255 then becomes 255 + (-63 * 77 >> 8)
  // = 236.
  const int k = int(std::nearbyint(p * 2.56)) & 255;
  TColor r = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int a = int((c1 >> shift) & 0xFF), b = int((c2 >> shift) & 0xFF);
    const int v = b + (((a - b) * k) >> 8);  // arithmetic shift: rounds down
    r |= TColor(v & 0xFF) << shift;
  }
  return r;
}

bool PointInRadius(int px, int py, int x, int r, int y) {
  const int64_t dx = int64_t(px) - x, dy = int64_t(py) - y;
  // The rim counts as inside: with r = 5 an offset of (3, 4) hits and (4, 4) misses.
  return dx * dx + dy * dy <= int64_t(r) * r;
}

namespace {
void PenLine(TBitmap& B, int x1, int y1, int x2, int y2, TColor C, TPenStyle Style = psSolid) {
  TCanvas& cv = B.Canvas();
  cv.Pen().SetColor(C);
  // Set on every call, so a dotted grid line does not leave its style to the next line.
  cv.Pen().SetStyle(Style);
  cv.MoveTo(x1, y1);
  cv.LineTo(x2, y2);
}

void BlendPixel(TBitmap& B, int x, int y, TColor C, int Weight) {
  // There is no bounds check here; the caller has to test x and y first.
  uint8_t* p = B.ScanLine(y) + int64_t(x) * 3;
  const int c[3] = {int((C >> 16) & 0xFF), int((C >> 8) & 0xFF), int(C & 0xFF)};  // blue, green, red
  // Weight runs from 0, no change, to 256, the full colour; black at 64 over a byte of 255 gives
  // 192.
  for (int k = 0; k < 3; ++k) p[k] = uint8_t(p[k] + (c[k] - p[k]) * Weight / 256);
}

// Windows' MulDiv: rounded, half away from zero; a zero divisor gives 0 here (an empty histogram).
int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  const int64_t n = int64_t(a) * b;
  const int64_t q = (std::llabs(n) + std::llabs(int64_t(c)) / 2) / std::llabs(int64_t(c));
  return int((n < 0) != (c < 0) ? -q : q);
}
}  // namespace

void DrawSmoothLine(TBitmap& Bitmap, int x1, int y1, TColor Colour, int y2, int x2) {
  Colour = ColorToRGB(Colour);
  // Covers the single point as well, so neither division below meets a zero divisor.
  if (x1 == x2 || y1 == y2) {
    PenLine(Bitmap, x1, y1, x2, y2, Colour);
    Bitmap.Changed();
    return;
  }
  if (Bitmap.PixelFormat() != pf24bit) return;
  const int W = Bitmap.Width(), H = Bitmap.Height();
  const int dx = x2 - x1, dy = y2 - y1;
  // Along the longer axis in 8-bit fixed point; the two pixels across the exact position share the
  // colour by the fraction.
  if (std::abs(dx) >= std::abs(dy)) {
    const int step = dx > 0 ? 1 : -1;
    for (int x = x1;; x += step) {
      // From (0, 0) to (4, 1), x = 1 gives pos 64: row 0 gets weight 192 and row 1 weight 64.
      const int pos = y1 * 256 + (x - x1) * dy * 256 / dx;
      const int y = pos >> 8, f = pos & 255;
      if (x >= 0 && x < W && y >= 0 && y + 1 < H) {
        BlendPixel(Bitmap, x, y, Colour, 256 - f);
        BlendPixel(Bitmap, x, y + 1, Colour, f);
      }
      if (x == x2) break;
    }
  } else {
    const int step = dy > 0 ? 1 : -1;
    for (int y = y1;; y += step) {
      const int pos = x1 * 256 + (y - y1) * dx * 256 / dy;
      const int x = pos >> 8, f = pos & 255;
      if (y >= 0 && y < H && x >= 0 && x + 1 < W) {
        BlendPixel(Bitmap, x, y, Colour, 256 - f);
        BlendPixel(Bitmap, x + 1, y, Colour, f);
      }
      if (y == y2) break;
    }
  }
  Bitmap.Changed();
}

void TFormCurvesCorrection::GetHist() {
  if (!ImgLoaded) return;
  for (auto& h : ChannelHistogram) std::fill(std::begin(h), std::end(h), 0);
  std::fill(std::begin(ChannelHistogramMax), std::end(ChannelHistogramMax), 0);
  TIEBitmap* B = imgView->IEBitmap();
  // Tested after the clearing, so an unusable bitmap leaves empty counts rather than the last
  // picture's.
  if (!B || B->IsEmpty() || B->PixelFormat() != ie24RGB) return;
  const int W = B->Width();
  for (int y = 0; y < B->Height(); ++y) {
    const auto* p = static_cast<const uint8_t*>(B->GetScanLine(y));
    for (int x = 0; x < W; ++x, p += 3) {
      ++ChannelHistogram[0][(p[0] + p[1] + p[2]) / 3];
      ++ChannelHistogram[1][p[2]];
      ++ChannelHistogram[2][p[1]];
      ++ChannelHistogram[3][p[0]];
    }
  }
  for (int c = 0; c < 4; ++c)
    ChannelHistogramMax[c] = *std::max_element(std::begin(ChannelHistogram[c]), std::end(ChannelHistogram[c]));
}

void TFormCurvesCorrection::PaintHistogram(int Channel) {
  if (Channel < 0 || Channel > 3) return;
  static constexpr TColor kColours[4] = {12632256, 12500735, 12508350, 16760510};
  TBitmap& B = *HistogramPicture;
  TCanvas& cv = B.Canvas();
  cv.Brush().SetStyle(bsSolid);
  cv.Brush().SetColor(clWhite);
  cv.FillRect(TRect(0, 0, B.Width(), B.Height()));
  const TColor c = kColours[Channel];
  const TColor light = BlendColors(c, clWhite, 30);
  const int* count = ChannelHistogram[Channel];
  const int mx = ChannelHistogramMax[Channel];
  // The tallest bar is 230 levels high and reaches y 33; a count of half the maximum gives 115 and
  // y 148.
  int prevY = 263 - MulDiv(count[0], 230, mx);
  PenLine(B, 8, 263, 8, prevY, c);
  for (int i = 1; i <= 255; ++i) {
    const int y = 263 - MulDiv(count[i], 230, mx);
    PenLine(B, i + 8, 263, i + 8, y, light);
    DrawSmoothLine(B, i + 7, prevY, c, y, i + 8);
    prevY = y;
  }
  cv.Pen().SetColor(clGray);
  cv.Pen().SetStyle(psSolid);
  cv.Brush().SetStyle(bsClear);
  cv.Rectangle(8, 8, 264, 264);
  for (int v : {72, 136, 200}) {
    PenLine(B, 8, v, 264, v, clSilver, psDot);
    PenLine(B, v, 8, v, 264, clSilver, psDot);
  }
  // The diagonal is the identity curve, output equal to input.
  PenLine(B, 8, 263, 263, 8, clSilver);
}

void TFormCurvesCorrection::DrawCurve() {
  const int ch = Curves.CurveChannel;
  Curves.ComputeSpline(ch);
  CurvePicture->Assign(*HistogramPicture);
  TBitmap& B = *CurvePicture;
  TCanvas& cv = B.Canvas();
  cv.Pen().SetColor(clBlack);
  cv.Pen().SetStyle(psSolid);
  cv.Brush().SetStyle(bsClear);
  const int n = Curves.nPts[ch];
  const int* px = Curves.ptX[ch];
  const int* py = Curves.ptY[ch];
  for (int k = 0; k < n; ++k) cv.Rectangle(px[k] + 5, 260 - py[k], px[k] + 12, 267 - py[k]);
  if (n >= 2) {
    int lastX = px[0] + 8, lastY = 263 - py[0];
    if (px[0] > 0) PenLine(B, 8, lastY, lastX, lastY, clBlack);
    uint8_t* lut = Curves.CurveLUT[ch];
    int v = py[0];
    for (int i = 0; i < n - 1; ++i)
      for (int x = px[i]; x <= px[i + 1]; ++x) {
        const float f = Curves.SplineValue(ch, i, float(x));
        // A NaN becomes 0 and overshoot is cut to 0..255 before the value becomes a table entry;
        // 127.9 becomes 127.
        v = std::isnan(f) ? 0 : int(std::clamp(std::trunc(f), 0.0f, 255.0f));
        DrawSmoothLine(B, lastX, lastY, clBlack, 263 - v, x + 8);
        lastX = x + 8;
        lastY = 263 - v;
        lut[x] = uint8_t(v);
      }
    if (px[n - 1] < 255) PenLine(B, lastX, lastY, 263, 263 - py[n - 1], clBlack);
    // Inputs outside the points stay flat: with points at 20 and 200, entries 0 to 19 take the
    // first point's output and 201 to 255 the last value plotted.
    for (int j = 0; j < px[0]; ++j) lut[j] = uint8_t(py[0]);
    for (int j = px[n - 1] + 1; j < 256; ++j) lut[j] = uint8_t(v);
  }
  DrawCrosshair();
  ShowPreviewSource();
  imgView->LockPaint();
  ApplyCurveToBitmap(imgView->IEBitmap());
  imgView->UnLockPaint();
  imgView->Update();
}

void TFormCurvesCorrection::DrawCrosshair() {
  TBitmap& P = imgCurve->Picture();
  // Copying the finished curve wipes the previous cross without computing the spline again.
  P.Assign(*CurvePicture);
  if (MouseLevel >= 0 && MouseLevel <= 255) {
    const int L = Curves.CurveLUT[Curves.CurveChannel][MouseLevel];
    PenLine(P, 8, 263 - L, 263, 263 - L, clSilver);
    PenLine(P, MouseLevel + 8, 8, MouseLevel + 8, 263, clSilver);
  }
  imgCurve->Changed();
}

void TFormCurvesCorrection::ApplyCurveToBitmap(TIEBitmap* Bitmap) {
  // ImgLoaded also governs the main view's bitmap: without a picture in the dialog, Apply changes
  // no pixel.
  if (!ImgLoaded || !Bitmap || Bitmap->IsEmpty()) return;
  if (Bitmap->PixelFormat() != ie24RGB && !Bitmap->ConvertToPixelFormat(ie24RGB)) return;
  uint8_t R[256], G[256], B[256];
  Curves.CombinedTables(R, G, B);
  const int W = Bitmap->Width();
  for (int y = 0; y < Bitmap->Height(); ++y) {
    auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; ++x, p += 3) {
      p[0] = B[p[0]];
      p[1] = G[p[1]];
      p[2] = R[p[2]];
    }
  }
}
