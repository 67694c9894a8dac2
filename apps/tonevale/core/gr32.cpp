/*
 * Pixels sit row by row in one vector, and the drawing methods clip against the bitmap's size so
 * that callers may pass coordinates outside it. Sizing checks the limits before it changes
 * anything, and it discards the old picture.
 */
#include "apps/tonevale/core/gr32.h"

#include <algorithm>
#include <cstdlib>

#include "platform/core/SysUtils.h"

namespace {
// 1 Gi pixels (4 GiB) is far beyond any picture the program opens; larger sizes are errors.
constexpr int64_t kMaxPixels = int64_t(1) << 30;
}  // namespace

void TBitmap32::SetSize(int W, int H) {
  if (W < 0 || H < 0 || int64_t(W) * H > kMaxPixels)
    throw EIEException("Invalid bitmap size");
  // A bitmap without area is stored as 0 by 0, so width and height are either both zero or both
  // positive.
  if (W == 0 || H == 0) W = H = 0;
  pixels_.assign(size_t(int64_t(W) * H), 0);
  width_ = W;
  height_ = H;
}

void TBitmap32::Clear(TColor32 C) { std::fill(pixels_.begin(), pixels_.end(), C); }

TColor32 TBitmap32::PixelS(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_) return 0;
  return pixels_[size_t(int64_t(Y) * width_ + X)];
}

void TBitmap32::SetPixelS(int X, int Y, TColor32 C) {
  if (X < 0 || Y < 0 || X >= width_ || Y >= height_) return;
  pixels_[size_t(int64_t(Y) * width_ + X)] = C;
}

// Both corners are included and may come in either order. The swap must precede the clipping,
// which assumes ordered ends.
void TBitmap32::FillRectS(int X1, int Y1, int X2, int Y2, TColor32 C) {
  if (X1 > X2) std::swap(X1, X2);
  if (Y1 > Y2) std::swap(Y1, Y2);
  X1 = std::max(X1, 0);
  Y1 = std::max(Y1, 0);
  X2 = std::min(X2, width_ - 1);
  Y2 = std::min(Y2, height_ - 1);
  if (X1 > X2 || Y1 > Y2) return;  // wholly outside
  for (int y = Y1; y <= Y2; ++y) std::fill(ScanLine(y) + X1, ScanLine(y) + X2 + 1, C);
}

void TBitmap32::LineS(int X1, int Y1, int X2, int Y2, TColor32 C) {
  // Bresenham over 64-bit error terms, so far-off ends cannot overflow.
  int64_t dx = std::llabs(int64_t(X2) - X1), dy = -std::llabs(int64_t(Y2) - Y1);
  int sx = X1 < X2 ? 1 : -1, sy = Y1 < Y2 ? 1 : -1;
  int64_t err = dx + dy;
  int64_t x = X1, y = Y1;
  // Both ends are drawn, and e2 is taken once so that the two tests see the same error. From (0,0)
  // to (4,2) the walk visits (1,1), (2,1) and (3,2). Points outside are stepped through too, so
  // the time grows with the full length.
  for (;;) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) pixels_[size_t(y * width_ + x)] = C;
    if (x == X2 && y == Y2) break;
    int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// Pixels are copied with their alpha, without blending. The target position is computed in 64 bits
// so that a large offset cannot overflow before it is clipped.
void TBitmap32::Draw(int X, int Y, const TBitmap32& Source) {
  for (int sy = 0; sy < Source.Height(); ++sy) {
    int64_t dy = int64_t(Y) + sy;
    if (dy < 0 || dy >= height_) continue;
    for (int sx = 0; sx < Source.Width(); ++sx) {
      int64_t dx = int64_t(X) + sx;
      if (dx < 0 || dx >= width_) continue;
      pixels_[size_t(dy * width_ + dx)] = Source.ScanLine(sy)[sx];
    }
  }
}
