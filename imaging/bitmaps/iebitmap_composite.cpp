// Compositing with alpha (over-compositing of two buffers, stretched copies that carry alpha), masked
// cut and paste, and moving alpha between 32-bit pixels and the alpha channel.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/bitmaps/ieblend.h"
#include "imaging/bitmaps/iemask.h"
#include "imaging/util/iepixfmt.h"


// Combines the colours and opacity of one buffer with another, in three ways. MergeWithAlpha
// blends a 24- or 32-bit source over this buffer and accumulates the resulting alpha, while
// StretchRectTo overwrites the destination rectangle's alpha with the source's scaled alpha, with
// no blending. The mask methods cut a selection into a new buffer or paste one into a placed area,
// and SynchronizeRGBA moves alpha between the fourth byte of 32-bit pixels and the separate alpha
// channel. They share that channel and its Full flag, which must be cleared or recomputed after
// alpha is written, because StretchRectTo skips reading the channel when the flag is set.
void TIEBitmap::MergeWithAlpha(TIEBitmap* Bitmap, int32_t DstX, int32_t DstY, int32_t DstWidth, int32_t DstHeight,
                               int32_t Transparency, TResampleFilter ResampleFilter, TIERenderOperation Operation,
                               bool Resample, int32_t SrcX, int32_t SrcY, double Opacity) {
  if (!Bitmap || Bitmap == this || std::isnan(Opacity)) return;
  if (DstWidth == -1) DstWidth = Bitmap->Width();
  if (DstHeight == -1) DstHeight = Bitmap->Height();
  TIEBitmap* src = Bitmap;
  std::unique_ptr<TIEBitmap> resampled;
  // Resampling runs just when the size really changes. If it yields no buffer, the unscaled source
  // is used and the clipping below limits the area to what that source covers.
  if (Resample && (DstWidth != Bitmap->Width() || DstHeight != Bitmap->Height()) && DstWidth > 0 && DstHeight > 0) {
    resampled = ResampledCopy(Bitmap, DstWidth, DstHeight, ResampleFilter);
    if (resampled) src = resampled.get();
  }
  const TIEPixelFormat sf = src->PixelFormat();
  if (sf != ie24RGB && sf != ie32RGB) return;
  const int32_t SW = src->Width(), SH = src->Height();
  if (SW <= 0 || SH <= 0 || Width() <= 0 || Height() <= 0) return;

  // Clipping is done in 64 bits so that negating or adding extreme coordinates cannot overflow. A
  // negative start moves into the source: DstX = -3 with SrcX = 0 gives dx = 0 and sx0 = 3.
  int64_t dx = DstX, dy = DstY, sx0 = SrcX, sy0 = SrcY, shiftX = 0, shiftY = 0;
  if (dx < 0) {
    shiftX = -dx;
    sx0 += shiftX;
    dx = 0;
  }
  if (dy < 0) {
    shiftY = -dy;
    sy0 += shiftY;
    dy = 0;
  }
  // The right and bottom edges stay where the caller put them; clipping only moved the start.
  int64_t lastX = std::min<int64_t>(Width(), int64_t(DstWidth) + DstX) - 1;
  int64_t lastY = std::min<int64_t>(Height(), int64_t(DstHeight) + DstY) - 1;
  // Every source read stays inside the source.
  lastX = std::min<int64_t>(lastX, dx + (SW - 1 - sx0));
  lastY = std::min<int64_t>(lastY, dy + (SH - 1 - sy0));
  // A negative source start skips destination columns instead of reading before the row. It may
  // follow the computation of lastX because that depends on dx - sx0, which this shift leaves
  // unchanged.
  if (sx0 < 0) dx += -sx0, sx0 = 0;
  if (sy0 < 0) dy += -sy0, sy0 = 0;
  if (lastX < dx || lastY < dy) {
    Changed();
    return;
  }

  TIEBitmap* dAlpha = GetAlphaChannel();
  // A 32-bit source brings its alpha in the pixel, so its separate channel is not consulted. A
  // 24-bit source without a channel counts as opaque, 255.
  TIEBitmap* sAlpha = sf == ie24RGB ? src->GetAlphaChannelOpt() : nullptr;
  const bool direct = PixelFormat() == ie24RGB;
  const int32_t tr = std::clamp(Transparency, 0, 255);
  const int32_t n = int32_t(lastX - dx + 1);
  for (int64_t y = dy; y <= lastY; ++y) {
    const int32_t sy = int32_t(sy0 + (y - dy));
    uint8_t* da = static_cast<uint8_t*>(dAlpha->GetScanLine(int32_t(y)));
    const uint8_t* sa = sAlpha ? static_cast<const uint8_t*>(sAlpha->GetScanLine(sy)) : nullptr;
    const uint8_t* srow = static_cast<const uint8_t*>(src->GetScanLine(sy));
    TRGB* drow = direct ? static_cast<TRGB*>(GetScanLine(int32_t(y))) : nullptr;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = int32_t(dx) + i;
      const int32_t sx = int32_t(sx0) + i;
      TRGB S;
      int32_t srcA;
      if (sf == ie24RGB) {
        S = reinterpret_cast<const TRGB*>(srow)[sx];
        srcA = sa ? sa[sx] : 255;
      } else {
        const TRGBA& q = reinterpret_cast<const TRGBA*>(srow)[sx];
        S = TRGB{q.b, q.g, q.r};
        srcA = q.a;
      }
      const TRGB D = direct ? drow[x] : GetPixels(x, int32_t(y));
      const double ad = da[x] / 255.0;
      // Transparency caps the source alpha rather than scaling it; Opacity then multiplies. Source
      // alpha 200, Transparency 128 and Opacity 0.5 give 0.5 * 128 / 255, about 0.25.
      const double as = Opacity * std::min(srcA, tr) / 255.0;
      // Over-compositing: the destination contributes just what the source lets through. With as =
      // 0.5 over an opaque pixel both weights are 0.5 and ao is 1; over a fully transparent pixel
      // wd is 0 and the old colour has no influence.
      const double ws = as, wd = (1 - as) * ad, ao = ws + wd;
      TRGB B = D;
      IEBlend(S, B, Operation, int32_t(y));
      TRGB R;
      // The weighted sum is divided by ao because colours are stored unpremultiplied. When both
      // sides are fully transparent ao is 0, and the blended colour is taken to avoid dividing by
      // zero.
      if (ao != 0) {
        R.r = IEClampByte(Round((B.r * ws + D.r * wd) / ao));
        R.g = IEClampByte(Round((B.g * ws + D.g * wd) / ao));
        R.b = IEClampByte(Round((B.b * ws + D.b * wd) / ao));
      } else {
        R = B;
      }
      da[x] = IEClampByte(Round(ao * 255));
      if (direct)
        drow[x] = R;
      else
        SetPixels(x, int32_t(y), R);
    }
  }
  dAlpha->SetFull(false);
  Changed();
}

void TIEBitmap::StretchRectTo(TIEBitmap* Dest, int32_t xDst, int32_t yDst, int32_t dxDst, int32_t dyDst,
                              int32_t xSrc, int32_t ySrc, int32_t dxSrc, int32_t dySrc, TResampleFilter Filter,
                              int32_t Transparency, double Opacity) {
  if (!Dest || Dest == this || std::isnan(Opacity)) return;
  if (Dest->PixelFormat() != ie24RGB) return;
  if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
  // With a filter, the source rectangle is first stretched to its final size, and the copy is then
  // drawn 1:1 with rfNone, which ends the recursion. If no copy can be made, the nearest-pixel
  // path below does the stretch.
  if (Filter != rfNone && (dxSrc != dxDst || dySrc != dyDst)) {
    std::unique_ptr<TIEBitmap> tmp = StretchedRect(xSrc, ySrc, dxSrc, dySrc, dxDst, dyDst, Filter);
    if (tmp) {
      tmp->StretchRectTo(Dest, xDst, yDst, dxDst, dyDst, 0, 0, dxDst, dyDst, rfNone, Transparency, Opacity);
      return;
    }
  }
  const int32_t SW = Width(), SH = Height(), W = Dest->Width(), H = Dest->Height();
  if (SW <= 0 || SH <= 0) return;
  // Scale factors are fixed-point with 14 fraction bits, so 16384 means 1:1. Stretching 3 columns
  // to 6 gives rx = 8192, and destination offsets 0 to 5 read source offsets 0, 0, 1, 1, 2, 2.
  const int64_t ry = Trunc64(double(dySrc) / dyDst * 16384), rx = Trunc64(double(dxSrc) / dxDst * 16384);
  int32_t x1 = std::max(xDst, 0), y1 = std::max(yDst, 0);
  int32_t x2 = int32_t(std::min<int64_t>(int64_t(xDst) + dxDst - 1, W - 1));
  int32_t y2 = int32_t(std::min<int64_t>(int64_t(yDst) + dyDst - 1, H - 1));
  // The offset counts from the unclipped xDst, so a rectangle that starts left of the destination
  // keeps its scale and phase.
  auto colOf = [&](int32_t x) { return int64_t(xSrc) + ((rx * (int64_t(x) - xDst)) >> 14); };
  auto rowOf = [&](int32_t y) { return int64_t(ySrc) + ((ry * (int64_t(y) - yDst)) >> 14); };
  // Columns and rows whose source pixel lies outside the source are not drawn.
  while (x1 <= x2 && (colOf(x1) < 0 || colOf(x1) >= SW)) ++x1;
  while (x2 >= x1 && (colOf(x2) < 0 || colOf(x2) >= SW)) --x2;
  while (y1 <= y2 && (rowOf(y1) < 0 || rowOf(y1) >= SH)) ++y1;
  while (y2 >= y1 && (rowOf(y2) < 0 || rowOf(y2) >= SH)) --y2;
  if (x2 < x1 || y2 < y1) {
    Dest->Changed();
    return;
  }
  TIEAccessScope access(this, TIEDataAccess{iedRead});
  const int32_t n = x2 - x1 + 1;
  std::vector<int32_t> xt(static_cast<size_t>(n), 0);
  // Source columns are worked out once and reused for each row. The trimming above guarantees they
  // lie within 0 to SW - 1, since colOf does not decrease as x grows.
  for (int32_t i = 0; i < n; ++i) xt[size_t(i)] = int32_t(colOf(x1 + i));
  TIEBitmap* sAlpha = GetAlphaChannelOpt();
  const bool useAlpha = sAlpha && !sAlpha->Full();
  TIEBitmap* dAlpha = Dest->GetAlphaChannel();
  const int32_t tr = std::clamp(Transparency, 0, 255);
  uint8_t wl[256];
  // Maps a source alpha to the stored one: Opacity 0.5 and Transparency 200 turn 255 into 100 and
  // 80 into 40. fillA is the same value for an opaque source.
  for (int a = 0; a < 256; ++a) wl[a] = IEClampByte(Trunc(Opacity * std::min(tr, a)));
  const uint8_t fillA = IEClampByte(Trunc(Opacity * tr));
  const TIEPixelFormat sf = PixelFormat();
  for (int32_t y = y1; y <= y2; ++y) {
    const int32_t sy = int32_t(rowOf(y));
    uint8_t* da = static_cast<uint8_t*>(dAlpha->GetScanLine(y));
    if (useAlpha) {
      const uint8_t* sa = static_cast<const uint8_t*>(sAlpha->GetScanLine(sy));
      for (int32_t i = 0; i < n; ++i) da[x1 + i] = wl[sa[xt[size_t(i)]]];
    } else {
      std::memset(da + x1, fillA, size_t(n));
    }
    const uint8_t* srow = static_cast<const uint8_t*>(GetScanLine(sy));
    TRGB* drow = static_cast<TRGB*>(Dest->GetScanLine(y));
    if (sf == ie1g) {
      for (int32_t i = 0; i < n; ++i) {
        const int32_t sx = xt[size_t(i)];
        // The leftmost pixel is the highest bit: sx = 10 tests byte 1 with mask 0x20.
        const uint8_t g = (srow[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
        drow[x1 + i] = TRGB{g, g, g};
      }
    } else if (sf == ie24RGB) {
      const TRGB* s = reinterpret_cast<const TRGB*>(srow);
      // At 1:1 the columns in xt are consecutive, so one block copy from xt[0] replaces the
      // lookups.
      if (rx == 16384)
        std::memcpy(drow + x1, s + xt[0], size_t(n) * 3);
      else
        for (int32_t i = 0; i < n; ++i) drow[x1 + i] = s[xt[size_t(i)]];
    }
  }
  dAlpha->SetFull(false);
  Dest->Changed();
}

void TIEBitmap::CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask) { CopyWithMask1Impl(Dest, SourceMask, false, 0); }

void TIEBitmap::CopyWithMask1(TIEBitmap* Dest, TIEMask* SourceMask, TColor Background) {
  CopyWithMask1Impl(Dest, SourceMask, true, Background);
}

void TIEBitmap::CopyWithMask1Impl(TIEBitmap* Dest, TIEMask* SourceMask, bool withBackground, TColor Background) {
  if (!Dest || !SourceMask || SourceMask->IsEmpty() || Dest == this) return;
  // X2 and Y2 are inclusive, hence the + 1: a mask from 10 to 19 gives a buffer 10 wide.
  const int32_t w = SourceMask->X2() - SourceMask->X1() + 1, h = SourceMask->Y2() - SourceMask->Y1() + 1;
  if (w <= 0 || h <= 0) return;
  if (!Dest->Allocate(w, h, PixelFormat())) return;
  if (PixelFormat() == ie8p) CopyPaletteTo(Dest);
  if (withBackground) {
    const TRGB c = TColor2TRGB(Background);
    Dest->Fill(TRGBA{c.b, c.g, c.r, 255});
  } else {
    // Without a background the whole bounding rectangle is copied first, so pixels outside the
    // selection keep the source's colours and just the alpha tells them apart.
    CopyRectTo(Dest, SourceMask->X1(), SourceMask->Y1(), 0, 0, w, h);
  }
  // The cut-out's alpha says what was selected, also when neither buffer had an alpha channel.
  Dest->GetAlphaChannel();
  SourceMask->CopyIEBitmap(Dest, this, true, false, true);
}

void TIEBitmap::CopyWithMask2(TIEBitmap* Dest, TIEMask* DestMask) {
  if (!Dest || !DestMask || DestMask->IsEmpty() || Dest == this) return;
  DestMask->CopyIEBitmap(Dest, this, false, true, false);
  // Alpha is pasted through the same mask as the colours, so both change in the same places.
  // Without a source channel the destination's alpha stays as it was.
  if (TIEBitmap* a = GetAlphaChannelOpt()) {
    TIEBitmap* da = Dest->GetAlphaChannel();
    DestMask->CopyIEBitmap(da, a, false, true, false);
    da->SetFull(false);
  }
}

// Does nothing unless the buffer is ie32RGB. UpdatePixelFormat matters just in the direction from
// pixels to channel.
void TIEBitmap::SynchronizeRGBA(bool RGBAtoAlpha, bool UpdatePixelFormat) {
  if (PixelFormat() != ie32RGB) return;
  const int32_t W = Width(), H = Height();
  TIEBitmap* a = GetAlphaChannel();
  if (RGBAtoAlpha) {
    bool full = true;
    for (int32_t y = 0; y < H; ++y) {
      const TRGBA* row = static_cast<const TRGBA*>(GetScanLine(y));
      uint8_t* ar = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) {
        ar[x] = row[x].a;
        // The flag ends up true when no pixel has an alpha below 255, so it describes exactly what
        // was copied.
        full = full && row[x].a == 255;
      }
    }
    a->SetFull(full);
    // Must come after the copy loop, because a 24-bit pixel has no room for the alpha byte. The
    // in-place conversion carries the channel over unchanged.
    if (UpdatePixelFormat) SetPixelFormat(ie24RGB);
  } else {
    for (int32_t y = 0; y < H; ++y) {
      TRGBA* row = static_cast<TRGBA*>(GetScanLine(y));
      const uint8_t* ar = static_cast<const uint8_t*>(a->GetScanLine(y));
      for (int32_t x = 0; x < W; ++x) row[x].a = ar[x];
    }
  }
  Changed();
}
