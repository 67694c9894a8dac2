/*
 * Works out sizes, positions and sampled values from plain numbers, without touching a bitmap. The
 * rotated-size helper runs the point rotation on the picture's four corners and measures their
 * extent; the other functions stand alone, and nothing is kept between calls. Results are returned
 * or written over the caller's reference arguments, and rotated points replace their inputs.
 */
#pragma once
// PENDING: the shared geometry helpers (rotated sizes, fitting, centring, perspective ratio, bilinear
// value) until imaging/util/iegeom.h lands; then this header goes and the callers include that one.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

#include "imaging/util/ietypes.h"

namespace iegeompending {

enum TFitMethod { _fmFitWithinRect, _fmFillRect_WithOverlap };

// Angle is in degrees and negated, so with Y growing downward a positive angle turns
// counter-clockwise: at 90, an offset of (1, 0) from the centre becomes (0, -1).
inline void IEDRotatePointsWithCenter(std::span<TIE2DPoint> Points, double Angle, double CenterX, double CenterY) {
  const double t = -Angle * std::numbers::pi / 180.0;
  const double c = std::cos(t), s = std::sin(t);
  for (auto& p : Points) {
    const double dx = p.X - CenterX, dy = p.Y - CenterY;
    p.X = CenterX + c * dx - s * dy;
    p.Y = CenterY + s * dx + c * dy;
  }
}

inline void IECalcRotatedBitmapSizes(int32_t Width, int32_t Height, double CenterX, double CenterY, double Angle,
                                     int32_t& NewWidth, int32_t& NewHeight) {
  // Corners are pixel positions, so the far ones lie at size - 1 and the + 1 below turns the
  // extent back into a pixel count: 100 x 50 at 90 degrees spans 49 x 99 and gives 50 x 100.
  TIE2DPoint p[4] = {{0, 0}, {double(Width - 1), 0}, {double(Width - 1), double(Height - 1)}, {0, double(Height - 1)}};
  IEDRotatePointsWithCenter(p, Angle, CenterX, CenterY);
  double x0 = p[0].X, x1 = p[0].X, y0 = p[0].Y, y1 = p[0].Y;
  for (const auto& q : p) {
    x0 = std::min(x0, q.X);
    x1 = std::max(x1, q.X);
    y0 = std::min(y0, q.Y);
    y1 = std::max(y1, q.Y);
  }
  NewWidth = Round(x1 - x0 + 1);
  NewHeight = Round(y1 - y0 + 1);
}

inline TPoint GetImageSizeWithinArea(int32_t ImageWidth, int32_t ImageHeight, int32_t AreaWidth, int32_t AreaHeight,
                                     bool CanStretch, TFitMethod FitMethod = _fmFitWithinRect) {
  if (ImageWidth == 0 || ImageHeight == 0 || AreaWidth == 0 || AreaHeight == 0) return TPoint(0, 0);
  // Picks the axis that sets the scale: the tighter one to fit, the looser one to fill. For 400 x
  // 200 in 100 x 100 the ratios are 4 and 2, so fitting gives 100 x 50 and filling 200 x 100.
  // Without CanStretch the scale never exceeds 1.
  const bool toHeight = (FitMethod == _fmFitWithinRect) !=
                        (static_cast<double>(ImageWidth) / AreaWidth > static_cast<double>(ImageHeight) / AreaHeight);
  double s = 1.0;
  if (toHeight) {
    if (AreaHeight < ImageHeight || CanStretch) s = static_cast<double>(AreaHeight) / ImageHeight;
  } else {
    if (AreaWidth < ImageWidth || CanStretch) s = static_cast<double>(AreaWidth) / ImageWidth;
  }
  return TPoint(Round(ImageWidth * s), Round(ImageHeight * s));
}

inline void IECenterRectInRect(int32_t OuterLeft, int32_t OuterTop, int32_t OuterRight, int32_t OuterBottom,
                               int32_t& InnerLeft, int32_t& InnerTop, int32_t& InnerRight, int32_t& InnerBottom) {
  // The size must be taken before InnerLeft and InnerTop are overwritten. An inner rectangle
  // larger than the outer one gets a negative offset and overhangs both sides.
  const int32_t iw = InnerRight - InnerLeft, ih = InnerBottom - InnerTop;
  InnerLeft = OuterLeft + ((OuterRight - OuterLeft) - iw) / 2;
  InnerTop = OuterTop + ((OuterBottom - OuterTop) - ih) / 2;
  InnerRight = InnerLeft + iw;
  InnerBottom = InnerTop + ih;
}

// Returns the length of side 4-3 over side 4-1, with corner 2 opposite corner 4. Coordinates are
// made relative to the centre of projection first.
inline double IERectifiedRectangleAspectRatio(double x1, double y1, double x2, double y2, double x3, double y3,
                                              double x4, double y4, double CenterX, double CenterY) {
  x1 -= CenterX, x2 -= CenterX, x3 -= CenterX, x4 -= CenterX;
  y1 -= CenterY, y2 -= CenterY, y3 -= CenterY, y4 -= CenterY;
  const auto fallback = [&] { return std::hypot(x3 - x4, y3 - y4) / std::hypot(x1 - x4, y1 - y4); };
  const double k3 = ((y4 - y2) * x1 - (x4 - x2) * y1 + y2 * x4 - y4 * x2) / (x1 * (y3 - y2) - y1 * (x3 - x2) + y2 * x3 - x2 * y3);
  // A factor of 1 means this pair of opposite sides is parallel in the picture, which would make
  // the divisor of F zero; the plain side lengths are used instead.
  if (k3 == 1) return fallback();
  const double k2 = (y2 * x4 + (y4 - y2) * x3 - (x4 - x2) * y3 - y4 * x2) / (x3 * (y1 - y2) - y3 * (x1 - x2) + y2 * x1 - x2 * y1);
  if (k2 == 1) return fallback();
  const double A = k3 * y3 - y4, B = k2 * y1 - y4, C = k2 * x1 - x4, D = k3 * x3 - x4;
  const double F = -(B * A + C * D) / ((k2 - 1) * (k3 - 1));
  const double r2 = ((k3 - 1) * (k3 - 1) + A * A / F + D * D / F) / ((k2 - 1) * (k2 - 1) + B * B / F + C * C / F);
  // Also false for NaN, so degenerate corners end in the fallback.
  if (r2 > 0) return std::sqrt(r2);
  return fallback();
}

inline int32_t IEBilinear(double x, double y, int32_t a, int32_t b, int32_t c, int32_t d) {
  double fx = x - std::trunc(x), fy = y - std::trunc(y);
  // Negative coordinates still need a fraction measured from the lower neighbour: -0.25 becomes
  // 0.75.
  if (fx < 0) fx += 1;
  if (fy < 0) fy += 1;
  return Trunc((1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d));
}

}  // namespace iegeompending
