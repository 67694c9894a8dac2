// Selection mask operations that read or write image buffers.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/iebitmap_internal.h"
#include "imaging/bitmaps/iemask.h"

namespace {

// The overlap of mask, destination and source for the copy loops. Loops run in mask coordinates,
// and each buffer's offset turns them into its own: with dox = 10, mask column 12 is destination
// column 2.
struct CopyArea {
  int32_t x1, y1, x2, y2;      // mask coordinates, inclusive
  int32_t dox, doy, sox, soy;  // subtracted from mask coordinates to address destination and source
};

// The box, limited so that both buffers are addressed inside.
bool AreaFor(const TIEMask& m, TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask, CopyArea& a) {
  if (m.IsEmpty()) return false;
  a.x1 = std::max(m.X1(), 0);
  a.y1 = std::max(m.Y1(), 0);
  a.x2 = std::min(m.X2(), m.Width() - 1);
  a.y2 = std::min(m.Y2(), m.Height() - 1);
  // With dstonlymask or srconlymask the bitmap holds just the boxed part, so its top-left pixel
  // corresponds to the box corner; otherwise it lines up with the mask's origin.
  a.dox = dstonlymask ? m.X1() : 0;
  a.doy = dstonlymask ? m.Y1() : 0;
  a.sox = srconlymask ? m.X1() : 0;
  a.soy = srconlymask ? m.Y1() : 0;
  // The last column of each bitmap is converted to mask coordinates: a 5-wide destination with dox
  // = 10 allows up to 14.
  a.x2 = std::min({a.x2, Dest->Width() - 1 + a.dox, Source->Width() - 1 + a.sox});
  a.y2 = std::min({a.y2, Dest->Height() - 1 + a.doy, Source->Height() - 1 + a.soy});
  // Starting no lower than either offset keeps the subtracted coordinates from going negative.
  a.x1 = std::max({a.x1, a.dox, a.sox});
  a.y1 = std::max({a.y1, a.doy, a.soy});
  return a.x1 <= a.x2 && a.y1 <= a.y2;
}
}  // namespace

// Loads the mask from an image while keeping the mask's own size and depth. Scaling and conversion
// to 8-bit grey happen on a local bitmap, so they are not applied to Source.
void TIEMask::Assign(TIEBitmap* Source) {
  if (!Source || fWidth <= 0 || fHeight <= 0 || (fBitsperpixel != 1 && fBitsperpixel != 8)) return;
  TIEBitmap tmp;
  tmp.Assign(Source);
  if (tmp.Width() != fWidth || tmp.Height() != fHeight) tmp.Resample(fWidth, fHeight, rfNone);
  tmp.SetPixelFormat(ie8g);
  // The conversions are judged by their result, since the loop below reads fWidth bytes from each
  // of fHeight rows. On a mismatch the mask is left unchanged.
  if (tmp.Width() != fWidth || tmp.Height() != fHeight || tmp.PixelFormat() != ie8g) return;
  CheckMemoryAllocation();
  fFull = true;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* s = static_cast<const uint8_t*>(tmp.GetScanLine(y));
    uint8_t* d = GetScanLine(y);
    if (fBitsperpixel == 8) {
      std::memcpy(d, s, size_t(fWidth));
      for (int32_t x = 0; x < fWidth; ++x)
        if (s[x] != 255) fFull = false;
    } else {
      std::memset(d, 0, size_t(fRowlen));
      for (int32_t x = 0; x < fWidth; ++x) {
        // At 1 bit any nonzero grey counts as selected.
        if (s[x] != 0)
          d[x >> 3] |= iebitmask1[x & 7];
        else
          fFull = false;
      }
    }
  }
  // The box is set to the whole mask without looking at the values, so it may be wider than the
  // selection; SyncRect tightens it.
  fX1 = 0;
  fY1 = 0;
  fX2 = fWidth - 1;
  fY2 = fHeight - 1;
}

// Copies the selected pixels when both bitmaps share a format. A 1-bit mask replaces whole pixels.
// An 8-bit mask mixes the 24-bit and 8-bit formats by strength through MaskMix, but for 1-bit
// images, which can't hold a mix, any nonzero strength replaces the pixel.
void TIEMask::CopyIEBitmap(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask,
                           bool UseAlphaChannel) {
  if (!Dest || !Source || !fBits) return;
  CopyArea a;
  if (!AreaFor(*this, Dest, Source, dstonlymask, srconlymask, a)) return;
  const TIEPixelFormat df = Dest->PixelFormat(), sf = Source->PixelFormat();
  if (df == sf && df != ienull) {
    const int32_t bpp = Dest->BitCount();
    for (int32_t y = a.y1; y <= a.y2; ++y) {
      const uint8_t* mrow = ScanLineC(y);
      uint8_t* d = static_cast<uint8_t*>(Dest->GetScanLine(y - a.doy));
      const uint8_t* s = static_cast<const uint8_t*>(Source->GetScanLine(y - a.soy));
      for (int32_t x = a.x1; x <= a.x2; ++x) {
        const int32_t dx = x - a.dox, sx = x - a.sox;
        if (fBitsperpixel == 1) {
          if (!(mrow[x >> 3] & iebitmask1[x & 7])) continue;
          if (df == ie1g) {
            if (s[sx >> 3] & iebitmask1[sx & 7])
              d[dx >> 3] |= iebitmask1[dx & 7];
            else
              d[dx >> 3] &= uint8_t(~iebitmask1[dx & 7]);
          } else {
            const int32_t bytes = bpp / 8;
            std::memcpy(d + int64_t(dx) * bytes, s + int64_t(sx) * bytes, size_t(bytes));
          }
        } else if (fBitsperpixel == 8) {
          const uint8_t m = mrow[x];
          if (df == ie1g) {
            if (!m) continue;
            if (s[sx >> 3] & iebitmask1[sx & 7])
              d[dx >> 3] |= iebitmask1[dx & 7];
            else
              d[dx >> 3] &= uint8_t(~iebitmask1[dx & 7]);
          } else if (df == ie24RGB) {
            uint8_t* dp = d + int64_t(dx) * 3;
            const uint8_t* sp = s + int64_t(sx) * 3;
            dp[0] = MaskMix(dp[0], sp[0], m);
            dp[1] = MaskMix(dp[1], sp[1], m);
            dp[2] = MaskMix(dp[2], sp[2], m);
          } else if (df == ie8g || df == ie8p) {
            d[dx] = MaskMix(d[dx], s[sx], m);
          }
        }
      }
    }
    // Lists the combinations in which the loop above writes pixels, so Dest is not told of a
    // change when none was made.
    if (df == ie1g || df == ie24RGB || df == ie8g || df == ie8p || fBitsperpixel == 1) Dest->Changed();
  }
  // Independent of the format test, so alpha can be transferred even where the colours were not.
  if (UseAlphaChannel && (Dest->HasAlphaChannel() || Source->HasAlphaChannel()))
    CopyIEBitmapAlpha(Dest, Source, dstonlymask, srconlymask);
}

// Writes alpha for the whole area, not just for selected pixels: unselected ones get 0. A source
// without an alpha channel counts as opaque, 255.
void TIEMask::CopyIEBitmapAlpha(TIEBitmap* Dest, TIEBitmap* Source, bool dstonlymask, bool srconlymask) {
  if (!Dest || !Source || !fBits) return;
  CopyArea a;
  if (!AreaFor(*this, Dest, Source, dstonlymask, srconlymask, a)) return;
  TIEBitmap* da = Dest->GetAlphaChannel();
  TIEBitmap* sa = Source->GetAlphaChannelOpt();
  for (int32_t y = a.y1; y <= a.y2; ++y) {
    const uint8_t* mrow = ScanLineC(y);
    uint8_t* d = static_cast<uint8_t*>(da->GetScanLine(y - a.doy));
    const uint8_t* s = sa ? static_cast<const uint8_t*>(sa->GetScanLine(y - a.soy)) : nullptr;
    for (int32_t x = a.x1; x <= a.x2; ++x) {
      const int32_t dx = x - a.dox;
      const uint8_t sv = s ? s[x - a.sox] : 255;
      if (fBitsperpixel == 1)
        d[dx] = (mrow[x >> 3] & iebitmask1[x & 7]) ? sv : 0;
      else
        d[dx] = mrow[x] ? std::min(sv, mrow[x]) : 0;
    }
  }
  // Values below 255 may have been written, so the channel can no longer claim to be full.
  da->SetFull(false);
}

// Weakens the mask by an alpha image whose top-left pixel lies at mask position ox, oy. Strengths
// can only drop: at 8 bits the smaller value stays, and at 1 bit an alpha of 0 deselects while any
// other value changes nothing. Mask pixels the image does not cover keep their value.
void TIEMask::CombineWithAlpha(TIEBitmap* SourceAlpha, int32_t ox, int32_t oy, bool SynchronizeBoundingRect) {
  if (!SourceAlpha) return;
  const TIEPixelFormat f = SourceAlpha->PixelFormat();
  if (f != ie8g && f != ie8p) return;
  if (fBitsperpixel != 1 && fBitsperpixel != 8) return;
  CheckMemoryAllocation();
  const int32_t w = SourceAlpha->Width(), h = SourceAlpha->Height();
  for (int32_t i = 0; i < h; ++i) {
    // Summed in 64 bits so that a large offset can't wrap. Rows above the mask are skipped, and
    // the first one below it ends the loop.
    const int64_t my = int64_t(oy) + i;
    if (my < 0) continue;
    if (my >= fHeight) break;
    const uint8_t* s = static_cast<const uint8_t*>(SourceAlpha->GetScanLine(i));
    uint8_t* row = GetScanLine(int32_t(my));
    for (int32_t j = 0; j < w; ++j) {
      const int64_t mx = int64_t(ox) + j;
      if (mx < 0) continue;
      if (mx >= fWidth) break;
      if (fBitsperpixel == 1) {
        if (s[j] == 0) row[mx >> 3] &= uint8_t(~iebitmask1[mx & 7]);
      } else {
        row[mx] = std::min(row[mx], s[j]);
      }
    }
  }
  // Optional because pixels are only removed here, so a box that enclosed the selection before
  // still does, if less tightly.
  if (SynchronizeBoundingRect) SyncRect();
  SyncFull();
}
