/*
 * Builds a natural cubic spline through control points and evaluates it. The first function solves
 * for the second derivatives and turns them into one cubic per segment; the second finds the
 * segment by binary search, which relies on the strictly increasing x enforced during the build.
 * The result is assembled in a local vector and moved out last, so a rejected point leaves the
 * caller's spline untouched.
 */
#include "ImageProcessing_Addon/rgbcurves.h"

#include <algorithm>
#include <cmath>

#include "platform/core/SysUtils.h"

void RGBCurves_CalcSpline(TRGBCurves_DSplinevector& spline, const TRGBCurves_DoublePointsarray& points) {
  const size_t n = points.size();
  TRGBCurves_DSplinevector s(n);
  // This exit also protects the backward loop, where n - 1 would wrap around for n = 0.
  if (n < 2) {
    spline = std::move(s);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y))
      throw EIEException("Curve points must be finite numbers");
    if (i > 0 && !(points[i].x > points[i - 1].x))
      throw EIEException("Curve points must have strictly increasing input levels");
  }
  auto x = [&](size_t i) { return points[i].x; };
  auto y = [&](size_t i) { return points[i].y; };
  // Tridiagonal system of the second derivatives, solved in place in c1 (sub-diagonal factor) and c2.
  for (size_t j = 1; j + 1 < n; ++j) {
    const double h = x(j + 1) - x(j), h1 = x(j) - x(j - 1), g = h + h1;
    s[j].c1 = h / g;
    s[j].c2 = 1 - s[j].c1;
    s[j].c3 = ((y(j + 1) - y(j)) / h - (y(j) - y(j - 1)) / h1) * 6 / g;
  }
  for (size_t j = 1; j + 1 < n; ++j) {
    const double p = s[j].c2 * s[j - 1].c1 + 2;
    s[j].c1 = -s[j].c1 / p;
    s[j].c2 = (s[j].c3 - s[j].c2 * s[j - 1].c2) / p;
  }
  // M starts at 0 for the natural end, and the zero record 0 gives the same at the start. Points
  // (0,0), (1,1), (2,0) give M1 = -3 at the middle, and c1 = 1.5, c2 = 0, c3 = -0.5 for the first
  // segment.
  double M = 0;
  for (size_t j = n - 1; j >= 1; --j) {
    // M1 must be read first, as the lines below overwrite the same c1 and c2 with the final
    // coefficients.
    const double M1 = M * s[j - 1].c1 + s[j - 1].c2;
    const double h = x(j) - x(j - 1);
    s[j - 1].c3 = (M - M1) / h / 6;
    s[j - 1].c2 = M1 / 2;
    s[j - 1].c1 = (y(j) - y(j - 1)) / h - h * (h * s[j - 1].c3 + s[j - 1].c2);
    M = M1;
  }
  for (size_t k = 0; k < n; ++k) {
    s[k].c0 = y(k);
    s[k].c4 = x(k);
  }
  spline = std::move(s);
}

double RGBCurves_SplineValue(const TRGBCurves_DSplinevector& spline, double x) {
  if (spline.empty()) return 0;
  // NaN fails both range tests below and would make the search return begin(), leaving no record
  // before it.
  if (std::isnan(x)) return spline.front().c0;
  if (x <= spline.front().c4) return spline.front().c0;
  if (x >= spline.back().c4) return spline.back().c0;
  // Finds the first knot not below x. It cannot be the first record, since x is above that one, so
  // it - 1 is valid. An x exactly on a knot uses the segment ending there.
  auto it = std::lower_bound(spline.begin(), spline.end(), x,
                             [](const TRGBCurves_SplineCoefficients& c, double v) { return c.c4 < v; });
  const TRGBCurves_SplineCoefficients& k = *(it - 1);
  const double t = x - k.c4;
  return ((k.c3 * t + k.c2) * t + k.c1) * t + k.c0;
}
