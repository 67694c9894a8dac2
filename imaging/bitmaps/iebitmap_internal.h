#pragma once
// Small helpers the image buffer's source files share.
#include <cmath>
#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "platform/core/SysUtils.h"

// Row address as bytes.
inline uint8_t* SL(TIEBaseBitmap* b, int32_t y) { return static_cast<uint8_t*>(b->GetScanLine(y)); }

// A float sample 0 .. 1 as a byte, truncated; values outside (and NaN) clamped first.
inline uint8_t F255(float f) {
  if (!(f > 0.0f)) return 0;
  if (f > 1.0f) return 255;
  return static_cast<uint8_t>(Trunc(static_cast<double>(f) * 255.0));
}

// d + floor((s - d) * m / 256), reaching s at full strength.
inline uint8_t MaskMix(uint8_t d, uint8_t s, uint8_t m) {
  if (m == 255) return s;
  return uint8_t(int32_t(d) + ((int32_t(s) - int32_t(d)) * int32_t(m) >> 8));
}

// The renderer's contrast factor, as a double and in 16.16 fixed point.
inline double ContrastF(int32_t Contrast) {
  if (Contrast >= 0) return 1.0 + Contrast / 10.0;
  return 1.0 - std::sqrt(-double(Contrast)) / 10.0;
}
inline int64_t ContrastK(int32_t Contrast) { return Trunc64(ContrastF(Contrast) * 65536.0); }

// The two stages of alpha edge feathering, for a caller that feathers an alpha it has not yet put in a
// picture. The ramps rewrite w x h bytes (rows of w, no padding) in place on Workers band workers; the
// smoothing of one row reads the ramped rows above, at and below it and writes out, answering whether
// every value written is 255.
void IEFeatherRamps(uint8_t* a, int32_t w, int32_t h, int32_t iFeatherDepth, int Workers);
bool IEFeatherSmoothRow(const uint8_t* up, const uint8_t* cur, const uint8_t* dn, uint8_t* out, int32_t w);
