#pragma once
// Helpers shared by the point operations: rectangle limiting, the two progress rules and clamping.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/util/ietypes.h"
#include "platform/core/SysUtils.h"

namespace ietone {

// Round (halves to even) and Trunc of extended-precision values, saturating like the SysUtils helpers, so
// that formulas done in extended precision are not rounded to double first.
inline int64_t RoundL(long double v) {
  if (std::isnan(v)) return 0;
  const long double r = std::nearbyintl(v);
  if (r >= 9.2e18L) return INT64_MAX;
  if (r <= -9.2e18L) return INT64_MIN;
  return static_cast<int64_t>(r);
}
inline int64_t TruncL(long double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18L) return INT64_MAX;
  if (v <= -9.2e18L) return INT64_MIN;
  return static_cast<int64_t>(v);
}

inline bool Is24(TIEBitmap* bitmap) { return bitmap && bitmap->PixelFormat() == ie24RGB; }
inline bool IsEmptyPicture(TIEBitmap* b) { return !b || b->Width() <= 0 || b->Height() <= 0; }
inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
inline uint16_t ClampWord(int64_t v) { return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v)); }

// The columns x1..xe-1 and rows y1..ye-1 of a rectangle limited to the bitmap; empty when nothing is left.
struct TRowSpan {
  int32_t x1 = 0, y1 = 0, xe = 0, ye = 0;
  bool Empty() const { return xe <= x1 || ye <= y1; }
};

inline TRowSpan ClipRect(TIEBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  TRowSpan r;
  r.x1 = std::max(x1, 0);
  r.y1 = std::max(y1, 0);
  r.xe = std::min(x2, bitmap->Width());
  r.ye = std::min(y2, bitmap->Height());
  return r;
}

// Rectangle rule: Trunc((y - y1 + 1) * F), F = 100 / (L - y1 + 0.5) in double precision.
class TRectProgress {
 public:
  TRectProgress(const TIEProgressEvent& ev, TObject* sender, int32_t y1, int32_t last)
      : fEv(ev), fSender(sender), fY1(y1), fF(100.0 / (static_cast<double>(last - y1) + 0.5)) {}
  void Row(int32_t y) const {
    if (fEv) fEv(fSender, Trunc(static_cast<double>(y - fY1 + 1) * fF));
  }

 private:
  const TIEProgressEvent& fEv;
  TObject* fSender;
  int32_t fY1;
  double fF;
};

// Buffer rule: Trunc(y / H * 100) in extended precision, or in its factor form Trunc(y * F), F = 100 / H in
// double precision.
class TBufferProgress {
 public:
  TBufferProgress(const TIEProgressEvent& ev, TObject* sender, int32_t h, bool factorForm = false)
      : fEv(ev), fSender(sender), fH(h), fFactor(factorForm), fF(h > 0 ? 100.0 / h : 0.0) {}
  bool Active() const { return static_cast<bool>(fEv); }
  void Row(int32_t y) const {
    if (!fEv) return;
    if (fFactor)
      fEv(fSender, Trunc(static_cast<double>(y) * fF));
    else
      fEv(fSender, static_cast<int>(TruncL(static_cast<long double>(y) / fH * 100)));
  }

 private:
  const TIEProgressEvent& fEv;
  TObject* fSender;
  int32_t fH;
  bool fFactor;
  double fF;
};

// Grey level of a colour with the given coefficients, limited to 0..255 so that it can index a table.
struct TGrayCoefs {
  int32_t r, g, b;
};
TGrayCoefs ReadGrayCoefs();
// Grey of an RGB triple with the settings' weights (percent), truncated.
inline int32_t GrayOf(int32_t r, int32_t g, int32_t b, const TGrayCoefs& k) { return (r * k.r + g * k.g + b * k.b) / 100; }
inline uint8_t GrayIndex(int32_t R, int32_t G, int32_t B, const TGrayCoefs& k) {
  return ClampByte((static_cast<int64_t>(R) * k.r + static_cast<int64_t>(G) * k.g + static_cast<int64_t>(B) * k.b) /
                   100);
}

// Maps n ie24RGB pixels (bytes blue, green, red) in place through one table per channel.
void MapSpan24(uint8_t* p, int64_t n, const uint8_t* TR, const uint8_t* TG, const uint8_t* TB);

}  // namespace ietone
