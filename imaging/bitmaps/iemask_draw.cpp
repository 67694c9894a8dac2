// Selection mask drawn on platform canvases and bitmaps: inversion, the marching outline, the shading
// outside the selection, and masked copies between platform bitmaps.
#include <algorithm>
#include <cstring>

#include "imaging/bitmaps/iemask.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "platform/graphics/Graphics.h"

namespace {
// Three of the methods scale a window of the mask onto a destination rectangle: PrepareTmp readies
// the shared fTmpBmp, Stretch fills it, and TmpScanLine then yields rows in destination pixels.
// That order must hold, and two draws on one mask must not overlap in time. CopyBitmap does no
// scaling and reads the mask's own rows. An empty mask or an unsupported format makes a call
// return without drawing. In 8-bit masks the outline and the shading treat each nonzero value as
// selected, while CopyBitmap also uses the value itself.
inline bool TmpBit(const uint8_t* row, int32_t bpp, int32_t x) {
  return bpp == 1 ? (row[x >> 3] & iebitmask1[x & 7]) != 0 : row[x] != 0;
}
}  // namespace

// Since the result is drawn with XOR, a second call with the same arguments and mask restores the
// canvas. Masks of 8 bits are ignored.
void TIEMask::InvertCanvas(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                           int32_t yMask, int32_t dxMask, int32_t dyMask) {
  if (!Dest || fBitsperpixel != 1 || IsEmpty() || !fBits) return;
  if (dxDst <= 0 || dyDst <= 0 || dxMask <= 0 || dyMask <= 0) return;
  PrepareTmp(dxDst, dyDst);
  Stretch(1, fTmpBmp.get(), dxDst, dyDst, xMask, yMask, dxMask, dyMask, fBits.get(), fWidth, fHeight, fX1, fY1, fX2,
          fY2);
  // White where selected: drawn with XOR it inverts those canvas pixels and leaves the others.
  TBitmap bmp(dxDst, dyDst, pf24bit);
  for (int32_t y = 0; y < dyDst; ++y) {
    const uint8_t* m = TmpScanLine(y);
    uint8_t* d = bmp.ScanLine(y);
    for (int32_t x = 0; x < dxDst; ++x)
      std::memset(d + int64_t(x) * 3, (m[x >> 3] & iebitmask1[x & 7]) ? 0xFF : 0x00, 3);
  }
  // The mode belongs to the canvas, so it is put back; otherwise the caller's later draws would
  // also XOR.
  const TCopyMode saved = Dest->CopyMode();
  Dest->SetCopyMode(cmSrcInvert);
  Dest->Draw(xDst, yDst, bmp);
  Dest->SetCopyMode(saved);
}

void TIEMask::DrawOutline(TCanvas* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                          int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AniCounter, TColor Color1,
                          TColor Color2, TRect* actualRect) {
  if (!Dest || dxDst <= 0 || dyDst <= 0 || dxMask <= 0 || dyMask <= 0 || IsEmpty() || !fBits) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  PrepareTmp(dxDst, dyDst);
  Stretch(fBitsperpixel, fTmpBmp.get(), dxDst, dyDst, xMask, yMask, dxMask, dyMask, fBits.get(), fWidth, fHeight,
          fX1, fY1, fX2, fY2);
  // Mask pixels per destination pixel, in fixed point with 14 fraction bits: 100 mask columns over
  // 200 destination columns give 8192, one half.
  const int64_t rx = Trunc64(double(dxMask) / dxDst * 16384), ry = Trunc64(double(dyMask) / dyDst * 16384);
  // A window over 16384 times smaller than its destination truncates to 0, which would divide by
  // zero below.
  if (rx <= 0 || ry <= 0) return;
  const int32_t r1 = int32_t(std::max<int64_t>((int64_t(fY1 - yMask) << 14) / ry, 0));
  // The last row is one past the selection unless the destination ends first. With yMask 0, ry
  // 8192 and a selection from row 10 to 19, r1 is 20 and r2 is 41, which maps back to mask row 20.
  const int32_t r2 = int32_t(std::min<int64_t>((int64_t(fY2 - yMask + 1) << 14) / ry + 1, dyDst - 1));
  const int32_t c1 = int32_t(std::max<int64_t>((int64_t(fX1 - xMask) << 14) / rx, 0));
  const int32_t c2 = int32_t(std::min<int64_t>((int64_t(fX2 - xMask + 1) << 14) / rx + 1, dxDst - 1));
  // Written before the emptiness test below, so a selection outside the window can yield an
  // inverted rectangle.
  if (actualRect) *actualRect = TRect(xDst + c1 + 1, yDst + r1 + 1, xDst + c2 - 1, yDst + r2 - 1);
  if (r2 < r1 || c2 < c1) return;
  Dest->Pen().SetStyle(psSolid);
  Dest->Pen().SetMode(pmCopy);
  const int32_t bpp = fBitsperpixel;
  auto maskCol = [&](int32_t c) { return int64_t(xMask) + ((rx * c) >> 14); };
  auto maskRow = [&](int32_t r) { return int64_t(yMask) + ((ry * r) >> 14); };
  for (int32_t r = r1; r <= r2; ++r) {
    const uint8_t* row = TmpScanLine(r);
    const uint8_t* up = r > 0 ? TmpScanLine(r - 1) : row;
    const uint8_t* dn = r < dyDst - 1 ? TmpScanLine(r + 1) : row;
    for (int32_t c = c1; c <= c2; ++c) {
      if (!TmpBit(row, bpp, c)) continue;
      bool outline;
      // At the destination's borders a neighbour is missing, so the mask position decides: column
      // 0 is outlined only if the selection really starts there, not where the window cuts through
      // it. The first matching case wins, so a corner pixel is judged by its column.
      if (c == 0) {
        outline = maskCol(c) <= fX1;
      } else if (c == c2) {
        outline = maskCol(c) >= fX2 || dxMask == fWidth;
      } else if (r == 0) {
        outline = maskRow(r) <= fY1;
      } else if (r == r2) {
        outline = maskRow(r) >= fY2 || dyMask == fHeight;
      } else {
        // Here c and r lie strictly inside the destination, so all eight neighbours exist; one
        // unselected neighbour, diagonals included, makes an outline pixel.
        const int32_t cl = std::max(c - 1, 0), cr = std::min(c + 1, dxDst - 1);
        outline = !TmpBit(up, bpp, cl) || !TmpBit(up, bpp, c) || !TmpBit(up, bpp, cr) || !TmpBit(row, bpp, cl) ||
                  !TmpBit(row, bpp, cr) || !TmpBit(dn, bpp, cl) || !TmpBit(dn, bpp, c) || !TmpBit(dn, bpp, cr);
      }
      if (!outline) continue;
      const int32_t x = xDst + c, y = yDst + r;
      // Dashes are four pixels of each colour along x + y, and raising AniCounter by one moves
      // them one pixel. Adding 8 keeps the remainder from being negative: a sum of -3 becomes 5
      // and takes Color1.
      Dest->SetPixels(x, y, ((int64_t(x) + y + AniCounter) % 8 + 8) % 8 < 4 ? Color2 : Color1);
    }
  }
}

void TIEMask::DrawOuter(TBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst, int32_t xMask,
                        int32_t yMask, int32_t dxMask, int32_t dyMask, int32_t AlphaBlend, TColor Color) {
  if (!Dest || dxDst <= 0 || dyDst <= 0 || dxMask <= 0 || dyMask <= 0 || IsEmpty() || !fBits) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  if (Dest->PixelFormat() != pf24bit) return;
  // Rows above the bitmap are cut from both rectangles in proportion, which keeps the scale: yDst
  // -10, dyDst 100 and dyMask 50 become 0, 90 and 45, with yMask moved by 5.
  if (yDst < 0) {
    const int32_t t = -yDst;
    const int32_t m = Round(double(t) * dyMask / dyDst);
    yDst = 0;
    dyDst -= t;
    yMask += m;
    dyMask -= m;
  }
  if (xDst < 0) {
    const int32_t t = -xDst;
    const int32_t m = Round(double(t) * dxMask / dxDst);
    xDst = 0;
    dxDst -= t;
    xMask += m;
    dxMask -= m;
  }
  // Clipping may have used up either rectangle, so the sizes are tested again before they serve as
  // divisors.
  if (dxDst <= 0 || dyDst <= 0 || dxMask <= 0 || dyMask <= 0) return;
  PrepareTmp(dxDst, dyDst);
  // The whole rectangle is sampled: unselected pixels are the ones shaded.
  Stretch(fBitsperpixel, fTmpBmp.get(), dxDst, dyDst, xMask, yMask, dxMask, dyMask, fBits.get(), fWidth, fHeight,
          xMask, yMask, xMask + dxMask - 1, yMask + dyMask - 1);
  const int64_t rx = Trunc64(double(dxMask) / dxDst * 16384), ry = Trunc64(double(dyMask) / dyDst * 16384);
  const TColor cc = ColorToRGB(Color);
  const double w = AlphaBlend / 255.0;
  const uint8_t cr = uint8_t(cc & 0xFF), cg = uint8_t((cc >> 8) & 0xFF), cb = uint8_t((cc >> 16) & 0xFF);
  for (int32_t r = 0; r < dyDst; ++r) {
    const int64_t y = int64_t(yDst) + r, my = yMask + ((ry * r) >> 14);
    // The right and bottom sides are not clipped beforehand, so excess pixels are skipped one by
    // one. Positions outside the mask stay unshaded.
    if (y >= Dest->Height() || my < 0 || my >= fHeight) continue;
    const uint8_t* m = TmpScanLine(r);
    TRGB* d = reinterpret_cast<TRGB*>(Dest->ScanLine(int32_t(y)));
    for (int32_t c = 0; c < dxDst; ++c) {
      const int64_t x = int64_t(xDst) + c, mx = xMask + ((rx * c) >> 14);
      if (x >= Dest->Width() || mx < 0 || mx >= fWidth) continue;
      if (TmpBit(m, fBitsperpixel, c)) continue;
      TRGB& p = d[x];
      // The value -1 selects a pattern instead of a blend: alternate pixels turn grey,
      // checkerboard fashion, and the rest keep their colour.
      if (AlphaBlend == -1) {
        if (((r & 1) == 0) == ((c & 1) == 0)) p = TRGB{97, 97, 97};
      } else {
        // A weight of 0 keeps the pixel and 255 replaces it; 128 takes a red of 200 towards 0 to
        // 99, fractions being dropped.
        p.r = uint8_t(std::clamp(Trunc(p.r * (1 - w) + cr * w), 0, 255));
        p.g = uint8_t(std::clamp(Trunc(p.g * (1 - w) + cg * w), 0, 255));
        p.b = uint8_t(std::clamp(Trunc(p.b * (1 - w) + cb * w), 0, 255));
      }
    }
  }
}

void TIEMask::CopyBitmap(TBitmap* Dest, TBitmap* Source, bool dstonlymask, bool srconlymask) {
  if (!Dest || !Source || IsEmpty() || !fBits) return;
  const TPixelFormat df = Dest->PixelFormat(), sf = Source->PixelFormat();
  if (df != sf || (df != pf24bit && df != pf1bit)) return;
  // With these flags a bitmap holds just the selection's bounding box, so its pixel (0, 0) stands
  // for mask position (fX1, fY1).
  const int32_t dox = dstonlymask ? fX1 : 0, doy = dstonlymask ? fY1 : 0;
  const int32_t sox = srconlymask ? fX1 : 0, soy = srconlymask ? fY1 : 0;
  // Limits are in mask coordinates and keep every access inside the mask and both bitmaps. For fX1
  // 10, fX2 29 and a box-only Dest 15 wide, x runs to at most 24, Dest column 14.
  const int32_t x1 = std::max({fX1, 0, dox, sox}), y1 = std::max({fY1, 0, doy, soy});
  const int32_t x2 = std::min({fX2, fWidth - 1, Dest->Width() - 1 + dox, Source->Width() - 1 + sox});
  const int32_t y2 = std::min({fY2, fHeight - 1, Dest->Height() - 1 + doy, Source->Height() - 1 + soy});
  for (int32_t y = y1; y <= y2; ++y) {
    const uint8_t* m = ScanLineC(y);
    uint8_t* d = Dest->ScanLine(y - doy);
    const uint8_t* s = Source->ScanLine(y - soy);
    for (int32_t x = x1; x <= x2; ++x) {
      // A selected bit becomes 255, so both mask depths share the mixing below. One-bit bitmaps
      // cannot be mixed, and any nonzero value copies the whole pixel.
      const uint8_t mv = fBitsperpixel == 1 ? ((m[x >> 3] & iebitmask1[x & 7]) ? 255 : 0) : m[x];
      if (!mv) continue;
      const int32_t dx = x - dox, sx = x - sox;
      if (df == pf1bit) {
        if (s[sx >> 3] & iebitmask1[sx & 7])
          d[dx >> 3] |= iebitmask1[dx & 7];
        else
          d[dx >> 3] &= uint8_t(~iebitmask1[dx & 7]);
      } else {
        uint8_t* dp = d + int64_t(dx) * 3;
        const uint8_t* sp = s + int64_t(sx) * 3;
        for (int k = 0; k < 3; ++k) dp[k] = MaskMix(dp[k], sp[k], mv);
      }
    }
  }
}
