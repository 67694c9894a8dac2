// Angles, distances and hit tests.
#include "imaging/util/iegeom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/util/iepixfmt.h"

namespace {

// Answer of the segment and polyline tests when nothing is near or the result is not finite. Being
// an ordinary number, it can take part in std::min.
constexpr double kFar = 1000000.0;
constexpr double kMaxDist = 2147483647.0;

// Ellipse hit tests sample at most this many points per outline, so absurd sizes cannot stall a click.
constexpr int64_t kMaxEllipseSamples = 65536;

inline bool Finite(double v) { return std::isfinite(v); }

// Even-odd crossing test on points given by an accessor, shared by the integer, double and mapped forms.
template <typename GetPt>
bool PointInPolyImpl(double x, double y, int32_t Count, GetPt get) {
  // Also keeps j from starting at -1 and reading before the first point.
  if (Count <= 0) return false;
  bool inside = false;
  int32_t j = Count - 1;
  for (int32_t i = 0; i < Count; ++i) {
    double xi, yi, xj, yj;
    get(i, xi, yi);
    get(j, xj, yj);
    // Each edge counts its lower y end but not its upper one, so a ray through a shared vertex
    // does not count it twice. A horizontal edge fails both tests, which keeps the divisor below
    // from being zero.
    if (((yi <= y) && (y < yj)) || ((yj <= y) && (y < yi))) {
      // Edge (10, 0)-(20, 10) at y = 5 is crossed at x = 10 + 10 * 5 / 10 = 15: a point at x = 12
      // toggles, one at x = 15 does not.
      if (x < xi + (xj - xi) * (y - yi) / (yj - yi)) inside = !inside;
    }
    j = i;
  }
  return inside;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Angles

double IEArcCos(double x) {
  if (x == 1.0 || x == -1.0) return 0;
  return std::acos(x);
}

double IEDegreesToRadians(double d) { return d * std::numbers::pi / 180.0; }

double IERadiansToDegrees(double r) { return r * 180.0 / std::numbers::pi; }

// Measures how far the path turns at P2, not the corner's inner angle: (0, 0), (10, 0), (10, 10)
// gives pi/2, and going straight on gives 0.
double IEAngle(double x1, double y1, double x2, double y2, double x3, double y3) {
  const double ax = x2 - x1, ay = y2 - y1;
  const double bx = x3 - x2, by = y3 - y2;
  const double la = std::sqrt(ax * ax + ay * ay);
  const double lb = std::sqrt(bx * bx + by * by);
  const double den = la * lb;
  // Written as a negated test so that NaN is caught as well as zero; an overflowed product also
  // answers 0.
  if (!(den > 0) || !Finite(den)) return 0;
  const double q = (ax * bx + ay * by) / den;
  // A cosine that rounding pushed past 1 or -1 answers 0, as IEArcCos does for exactly 1 and -1.
  if (!Finite(q) || std::fabs(q) > 1) return 0;
  return IEArcCos(q);
}

double IEAngle2(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const double dx = static_cast<double>(x2) - x1;
  // Operands are swapped against dx because y grows downward: (0, 0) to (0, -5) gives dy = 5 and
  // the angle pi/2.
  const double dy = static_cast<double>(y1) - y2;
  if (dx == 0 && dy == 0) return 0;
  double a = std::atan2(dy, dx);
  if (a < 0) a += 2 * std::numbers::pi;
  // Adding 2*pi to a tiny negative angle can round to 2*pi itself, which the half-open range
  // excludes.
  if (a >= 2 * std::numbers::pi) a = 0;
  return a;
}

// Takes the sign of the cross product of P1->P2 and P1->P3. With y growing downward, 1 is a
// clockwise turn on the screen: (0, 0), (10, 0), (10, 10) gives 1.
int32_t ccw(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  const int64_t dx1 = int64_t(x2) - x1, dy1 = int64_t(y2) - y1;
  const int64_t dx2 = int64_t(x3) - x1, dy2 = int64_t(y3) - y1;
  // Differences take 33 bits, so their products are formed in 128 bits.
  const __int128 a = static_cast<__int128>(dx1) * dy2;
  const __int128 b = static_cast<__int128>(dy1) * dx2;
  if (a > b) return 1;
  if (a < b) return -1;
  // From here on the points are collinear and order along the line decides. For (0, 0), (10, 0):
  // P3 at (-5, 0) lies behind P1 and gives -1, (15, 0) lies beyond P2 and gives 1, (5, 0) gives 0.
  if (static_cast<__int128>(dx1) * dx2 < 0 || static_cast<__int128>(dy1) * dy2 < 0) return -1;
  const __int128 l1 = static_cast<__int128>(dx1) * dx1 + static_cast<__int128>(dy1) * dy1;
  const __int128 l2 = static_cast<__int128>(dx2) * dx2 + static_cast<__int128>(dy2) * dy2;
  if (l1 < l2) return 1;
  return 0;
}

// Law of cosines with a = P2P3, b = P1P2 and c = P1P3, which alone cannot tell the two sides
// apart; ccw supplies the side.
double IEAngle3(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3) {
  double a = _DistPoint2Point(x2, y2, x3, y3);
  double b = _DistPoint2Point(x1, y1, x2, y2);
  double c = _DistPoint2Point(x1, y1, x3, y3);
  // a and b form the divisor below, so coinciding points count as one unit apart.
  if (a == 0) a = 1;
  if (b == 0) b = 1;
  if (c == 0) c = 1;
  double q = (a * a + b * b - c * c) / (2 * a * b);
  q = std::clamp(q, -1.0, 1.0);  // rounding may push a straight angle just past -1
  double r = std::acos(q);
  // For (0, 0), (10, 0), a P3 at (10, 10) keeps pi/2, while (10, -10) turns the other way and
  // gives 3*pi/2.
  if (ccw(x1, y1, x2, y2, x3, y3) == -1) r = 2 * std::numbers::pi - r;
  return r;
}

// Floor makes b non-negative, then negative input is moved down one turn: 370 gives 10, -370 gives
// 350 - 360 = -10, and -360 stays -360.
double IEGetReferenceAngle(double a) {
  const double b = a - std::floor(a / 360.0) * 360.0;
  return a >= 0 ? b : b - 360.0;
}

// ---------------------------------------------------------------------------------------------------
// Distances

double _DistPoint2Point(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // One operand becomes a double before subtracting, so coordinates at opposite ends of the
  // int32_t range do not overflow.
  const double dx = static_cast<double>(x2) - x1, dy = static_cast<double>(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

double IEDDistPoint2Point(double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Puts the point into the line's implicit equation and divides by the line's length: for (0,
// 0)-(10, 0) and (3, 4) that is 40 / 10 = 4.
double _DistPoint2Line(double x, double y, double x1, double y1, double x2, double y2) {
  const double den = std::sqrt((y1 - y2) * (y1 - y2) + (x2 - x1) * (x2 - x1));
  // Two equal points define no line: answer the distance to that point.
  if (!(den > 0)) return IEDDistPoint2Point(x, y, x1, y1);
  return std::fabs((y1 - y2) * x + (x2 - x1) * y + x1 * y2 - x2 * y1) / den;
}

double _DistPoint2Seg(double x, double y, double x1, double y1, double x2, double y2) {
  double result = kFar;
  if (x1 == x2 && y1 == y2) {
    result = IEDDistPoint2Point(x, y, x1, y1);
    return Finite(result) ? result : kFar;
  }
  const double den = (x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1);
  // Position of the point's projection along the segment, 0 at the first end and 1 at the second.
  // For (0, 0)-(10, 0) and (15, 0), t = 150 / 100 = 1.5, so the second end is nearest and the
  // distance is 5.
  const double t = ((y - y1) * (y2 - y1) + (x - x1) * (x2 - x1)) / den;
  // Extreme coordinates can make den underflow to zero or overflow, leaving t unusable.
  if (!Finite(t)) return kFar;
  if (t > 1) {
    // Past an end, the distance is measured only within 45000 on both axes; otherwise kFar stands.
    if (std::fabs(x - x2) <= 45000 && std::fabs(y - y2) <= 45000) result = IEDDistPoint2Point(x, y, x2, y2);
  } else if (t < 0) {
    if (std::fabs(x - x1) <= 45000 && std::fabs(y - y1) <= 45000) result = IEDDistPoint2Point(x, y, x1, y1);
  } else {
    result = _DistPoint2Line(x, y, x1, y1, x2, y2);
  }
  return Finite(result) ? result : kFar;
}

double _DistPoint2Polyline(int32_t x, int32_t y, const TPoint* Points, int32_t Count, int32_t BaseX,
                           int32_t BaseY, int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY,
                           bool Closed, int32_t PenWidth) {
  double result = kFar;
  if (Count <= 0 || Points == nullptr) return result;
  // Mapped points are rounded to whole screen positions, unlike in IEISPointInPoly2. Subtracting
  // in double avoids integer overflow.
  auto mapX = [&](int32_t px) { return Round(ZoomX * (double(px) - BaseX) + OffsetX); };
  auto mapY = [&](int32_t py) { return Round(ZoomY * (double(py) - BaseY) + OffsetY); };
  const int32_t half = PenWidth / 2;
  auto segment = [&](const TPoint& a, const TPoint& b) {
    const double ax = mapX(a.X), ay = mapY(a.Y), bx = mapX(b.X), by = mapY(b.Y);
    double d = _DistPoint2Seg(x, y, ax, ay, bx, by);
    if (PenWidth > 1) {
      for (int32_t ox = -half; ox <= half; ++ox)
        for (int32_t oy = 2; oy <= half; ++oy)
          d = std::min(d, _DistPoint2Seg(x, y, ax + ox, ay + oy, bx + ox, by + oy));
    }
    result = std::min(result, d);
  };
  for (int32_t i = 0; i + 1 < Count; ++i) segment(Points[i], Points[i + 1]);
  // A single point forms no segment in the loop, so an open polyline of one point answers kFar.
  // When closed, it is joined to itself and its distance is measured.
  if (Closed) segment(Points[Count - 1], Points[0]);
  return result;
}

double IEDistPoint2Ellipse(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool Filled,
                           int32_t PenWidth) {
  double result = kMaxDist;
  if (PenWidth < 0) return result;
  const int32_t half = PenWidth / 2;
  for (int64_t l = -half; l <= half; ++l) {
    // Pen width is covered by varying the radii: a box 10 wide with pen 3 is tested at rx 4, 5 and
    // 6. In px and py the added l cancels the one inside rx and ry, so the centre stays put in
    // each pass.
    const double rx = double(l) + (int64_t(x2) - x1) / 2;
    const double ry = double(l) + (int64_t(y2) - y1) / 2;
    const double px = double(x) + l - x1 - rx;
    const double py = double(y) + l - y1 - ry;
    int64_t n = Trunc64(2 * std::numbers::pi * std::min(rx, ry));
    // An outline is measured along chords between samples, so it needs fewer than the filled form,
    // which tests spokes from the centre. A smaller radius of 50 gives about 314 spokes, or 39
    // steps for the outline.
    if (!Filled) n /= 8;
    n = std::clamp<int64_t>(n, 2, kMaxEllipseSamples);
    double prevX = rx, prevY = 0;
    for (int64_t k = 1; k < n; ++k) {
      const double a = 2 * std::numbers::pi * double(k) / double(n);
      const double ex = std::trunc(std::cos(a) * rx);
      const double ey = std::trunc(std::sin(a) * ry);
      double d;
      if (Filled) {
        // Truncation turns a distance below one into 0, so an inside point that falls between two
        // spokes still counts as a hit.
        d = std::trunc(_DistPoint2Seg(px, py, 0, 0, ex, ey));
      } else {
        d = _DistPoint2Seg(px, py, prevX, prevY, ex, ey);
        prevX = ex;
        prevY = ey;
      }
      result = std::min(result, d);
    }
  }
  return result;
}

double IEDist2Box(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool Filled,
                  int32_t PenWidth) {
  double result = kMaxDist;
  const int32_t half = PenWidth / 2;
  // Shifts the whole box along both axes, so each edge sweeps a band as wide as the pen: pen 5
  // tests shifts -2 to 2.
  for (int64_t l = -half; l <= half; ++l) {
    const double bx1 = double(x1) + l, by1 = double(y1) + l, bx2 = double(x2) + l, by2 = double(y2) + l;
    if (Filled && x >= std::min(bx1, bx2) && x <= std::max(bx1, bx2) && y >= std::min(by1, by2) &&
        y <= std::max(by1, by2))
      return 0;
    result = std::min(result, _DistPoint2Seg(x, y, bx1, by1, bx2, by1));  // top
    result = std::min(result, _DistPoint2Seg(x, y, bx2, by1, bx2, by2));  // right
    result = std::min(result, _DistPoint2Seg(x, y, bx2, by2, bx1, by2));  // bottom
    result = std::min(result, _DistPoint2Seg(x, y, bx1, by2, bx1, by1));  // left
  }
  return result;
}

// Heron's formula gives the triangle's area, and twice the area over the base P1P2 is the height.
// For (0, 0), (4, 0), (4, 3): s = 6, area = 6, distance = 12 / 4 = 3.
double IEDistParallelLines(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3) {
  const double a = IEDDistPoint2Point(P1.X, P1.Y, P2.X, P2.Y);
  const double b = IEDDistPoint2Point(P2.X, P2.Y, P3.X, P3.Y);
  const double c = IEDDistPoint2Point(P1.X, P1.Y, P3.X, P3.Y);
  // No line through two equal points: the distance to that point.
  if (!(a > 0)) return c;
  const double s = (a + b + c) / 2;
  const double q = s * (s - a) * (s - b) * (s - c);
  // For nearly collinear points rounding can make q slightly negative, which would turn the square
  // root into NaN.
  const double area = q > 0 ? std::sqrt(q) : 0;
  return 2 * area / a;
}

// Positive when P1, P2, P3 run clockwise on the screen; IEOrthogonalTranslate relies on this sign.
double IESignedTriangleArea(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3) {
  return ((P2.X - P1.X) * (P3.Y - P1.Y) - (P3.X - P1.X) * (P2.Y - P1.Y)) / 2;
}

void IEOrthogonalTranslate(const TIE2DPoint& P1, const TIE2DPoint& P2, const TIE2DPoint& P3, double& dx,
                           double& dy) {
  double d = IEDistParallelLines(P1, P2, P3);
  // The normal used below points away from the side where the area is positive, so d is negated
  // there. For (0, 0), (4, 0), (4, 3): d = -3 and dy = -4 * -3 / 4 = 3, which moves the line down
  // onto P3.
  if (IESignedTriangleArea(P1, P2, P3) > 0) d = -d;
  const double L = IEDDistPoint2Point(P1.X, P1.Y, P2.X, P2.Y);
  if (!(L > 0)) {
    dx = 0;
    dy = 0;
    return;
  }
  dx = (P2.Y - P1.Y) * d / L;
  dy = (P1.X - P2.X) * d / L;
}

TIE2DPoint IECalcOrthogonalLinesIntersectingPoint(const TIE2DPoint& P, double Slope, const TIE2DPoint& Q) {
  // Q moves by t along (Slope, -1), the line's normal. For P = (0, 0), Slope 1, Q = (4, 0): t = -4
  // / 2 = -2 and the foot is (2, 2). A vertical line has no finite slope and cannot be passed.
  const double t = (Q.Y - P.Y - Slope * (Q.X - P.X)) / (Slope * Slope + 1);
  return {Q.X + Slope * t, Q.Y - t};
}

// ---------------------------------------------------------------------------------------------------
// Point in polygon

bool IEDISPointInPoly(double x, double y, std::span<const TIE2DPoint> Points) {
  return PointInPolyImpl(x, y, static_cast<int32_t>(Points.size()), [&](int32_t i, double& px, double& py) {
    px = Points[i].X;
    py = Points[i].Y;
  });
}

bool IEISPointInPoly(int32_t x, int32_t y, const TPoint* Points, int32_t Count) {
  if (Points == nullptr) return false;
  return PointInPolyImpl(x, y, Count, [&](int32_t i, double& px, double& py) {
    px = Points[i].X;
    py = Points[i].Y;
  });
}

bool IEISPointInPoly2(int32_t x, int32_t y, const TPoint* Points, int32_t Count, int32_t BaseX, int32_t BaseY,
                      int32_t OffsetX, int32_t OffsetY, double ZoomX, double ZoomY) {
  if (Points == nullptr) return false;
  return PointInPolyImpl(x, y, Count, [&](int32_t i, double& px, double& py) {
    px = ZoomX * (double(Points[i].X) - BaseX) + OffsetX;
    py = ZoomY * (double(Points[i].Y) - BaseY) + OffsetY;
  });
}

// ---------------------------------------------------------------------------------------------------
// Rectangles and point sets

bool IEPointInRect(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return x1 <= x && x <= x2 && y1 <= y && y <= y2;
}

bool IEPointInRect(int32_t x, int32_t y, const TRect& R) {
  return IEPointInRect(x, y, R.Left, R.Top, R.Right, R.Bottom);
}

bool _InRectO(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  // The corners are by-value parameters, so the caller's variables keep their order.
  OrdCor(x1, y1, x2, y2);
  return IEPointInRect(x, y, x1, y1, x2, y2);
}

bool _RectXRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4, int32_t y4) {
  // Only the first rectangle is put in order here; the second must arrive with x3 <= x4 and y3 <=
  // y4.
  if (std::max(x1, x2) < x3 || x4 < std::min(x1, x2) || std::max(y1, y2) < y3 || y4 < std::min(y1, y2))
    return false;
  return true;
}

int32_t _RectPRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3, int32_t y3, int32_t x4,
                   int32_t y4) {
  const bool ax = x1 <= x3 && x3 <= x2;
  const bool bx = x1 <= x4 && x4 <= x2;
  const bool ay = y1 <= y3 && y3 <= y2;
  const bool by = y1 <= y4 && y4 <= y2;
  // Against (0, 0)-(10, 10), the rectangle (5, 5)-(15, 8) has one x edge inside and gives 1, while
  // (2, 2)-(8, 8) gives 2. One that encloses the first with room on all sides has no edge inside
  // its spans and gives 0.
  if ((ax != bx && (ay || by)) || ((ax || bx) && ay != by)) return 1;
  if (ax && bx && ay && by) return 2;
  return 0;
}

void IEGetPointsRange(const TPoint* Points, int32_t Count, int32_t& MinX, int32_t& MinY, int32_t& MaxX,
                      int32_t& MaxY) {
  if (Count <= 0 || Points == nullptr) {
    MinX = MinY = MaxX = MaxY = 0;
    return;
  }
  MinX = MinY = 2147483647;
  MaxX = MaxY = -2147483647;
  for (int32_t i = 0; i < Count; ++i) {
    MinX = std::min(MinX, Points[i].X);
    MinY = std::min(MinY, Points[i].Y);
    MaxX = std::max(MaxX, Points[i].X);
    MaxY = std::max(MaxY, Points[i].Y);
  }
}

void IEScalePoints(TPoint* Points, int32_t Count, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom,
                   bool KeepAspect) {
  if (Count <= 0 || Points == nullptr) return;
  int32_t minX, minY, maxX, maxY;
  IEGetPointsRange(Points, Count, minX, minY, maxX, maxY);
  const double ex = double(maxX) - minX, ey = double(maxY) - minY;
  // A set without extent cannot be scaled: it stays where it is.
  if (ex == 0 || ey == 0) return;
  const double bw = double(Right) - Left, bh = double(Bottom) - Top;
  double sx = bw / ex, sy = bh / ey;
  int64_t shiftX = 0, shiftY = 0;
  if (KeepAspect) {
    // The smaller scale fits both directions and the leftover is split evenly. A 100 x 50 range in
    // a 200 x 200 area has scales 2 and 4, takes 2, and is shifted down by (200 - 100) / 2 = 50.
    const double s = std::min(sx, sy);
    sx = sy = s;
    shiftX = (int64_t(Right) - Left - Round64(ex * s)) / 2;
    shiftY = (int64_t(Bottom) - Top - Round64(ey * s)) / 2;
  }
  for (int32_t i = 0; i < Count; ++i) {
    const int64_t nx = Left + shiftX + Round64(sx * (double(Points[i].X) - minX));
    const int64_t ny = Top + shiftY + Round64(sy * (double(Points[i].Y) - minY));
    // The sums are formed in 64 bits and held at the int32_t limits instead of wrapping.
    Points[i].X = static_cast<int32_t>(std::clamp<int64_t>(nx, INT32_MIN, INT32_MAX));
    Points[i].Y = static_cast<int32_t>(std::clamp<int64_t>(ny, INT32_MIN, INT32_MAX));
  }
}

void _CastPolySelCC(int32_t x, int32_t y, int32_t& nx, int32_t& ny) {
  const int64_t dx = int64_t(x) - nx, dy = int64_t(y) - ny;
  const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
  int64_t rx = nx, ry = ny;
  // More than 30 units of difference between the axes snaps to the dominant one: from (100, 100),
  // a new point (110, 200) becomes (100, 200).
  if (ax + 30 < ay) {
    rx = x;
  } else if (ay < ax - 30) {
    ry = y;
  } else {
    // Nearly diagonal: one coordinate moves by k so both distances match. From (100, 100), (150,
    // 140) becomes (150, 150), and (50, 60) becomes (60, 60). A point level with the anchor on
    // either axis matches no branch and stays.
    const int64_t k = ax >= ay ? ax - ay : ay - ax;
    if (dx < 0 && dy < 0) {
      if (ax >= ay) ry += k; else rx += k;
    } else if (dx > 0 && dy > 0) {
      if (ax >= ay) rx += k; else ry += k;
    } else if (dx > 0 && dy != 0) {
      if (ax >= ay) ry += k; else rx -= k;
    } else if (dy > 0 && dx != 0) {
      if (ax >= ay) ry -= k; else rx += k;
    }
  }
  nx = static_cast<int32_t>(std::clamp<int64_t>(rx, INT32_MIN, INT32_MAX));
  ny = static_cast<int32_t>(std::clamp<int64_t>(ry, INT32_MIN, INT32_MAX));
}

void IEBezier2D4Controls(const TPoint& P0, const TPoint& P1, const TPoint& P2, const TPoint& P3, TPoint* Points,
                         int32_t Count) {
  if (Count <= 0 || Points == nullptr) return;
  const double step = 1.0 / Count;
  double t = 0;
  for (int32_t i = 1; i <= Count; ++i) {
    // Stepping before evaluating leaves P0 out: Count 4 evaluates t at 0.25, 0.5, 0.75 and 1.
    // Points must have room for Count entries.
    t += step;
    const double u = 1 - t;
    const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
    Points[i - 1].X = Round(b0 * P0.X + b1 * P1.X + b2 * P2.X + b3 * P3.X);
    Points[i - 1].Y = Round(b0 * P0.Y + b1 * P1.Y + b2 * P2.Y + b3 * P3.Y);
  }
}
