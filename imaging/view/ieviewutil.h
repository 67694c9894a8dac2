#pragma once
// Small helpers the view's source files share.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/bitmaps/iebitmap.h"
#include "platform/graphics/Graphics.h"

namespace ieview {

inline constexpr double kPi = 3.14159265358979323846;

// Screen arithmetic: a coordinate that is not finite (an empty picture's zoom) becomes 0 rather than the
// range's end, so it draws nothing far away.
inline int32_t RoundI(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), -2147483648.0, 2147483647.0));
}

// The canvas over a buffer's pixels, when the buffer is held as a platform bitmap.
inline TCanvas* BufferCanvas(TIEBitmap* B) {
  return B && B->Location() == ieTBitmap && B->VclBitmap() ? &B->VclBitmap()->Canvas() : nullptr;
}

}  // namespace ieview
