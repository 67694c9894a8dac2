#pragma once
// Small helpers the view's source files share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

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

// The notices and repaints that follow a completed change: each runs even when one before it raised, and the
// first error is raised at the end, so what the change committed stays and the caller still hears of it.
class TNotices {
 public:
  template <class F>
  void Run(F&& Notice) {
    try {
      Notice();
    } catch (...) {
      if (!fFirst) fFirst = std::current_exception();
    }
  }
  void RaiseFirst() {
    if (fFirst) std::rethrow_exception(std::exchange(fFirst, nullptr));
  }

 private:
  std::exception_ptr fFirst;
};

}  // namespace ieview
