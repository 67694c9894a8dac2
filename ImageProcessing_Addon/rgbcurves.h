#pragma once
// Natural cubic splines through a few control points: the tone curves of the engine.
#include <vector>

struct TRGBCurves_doublePoint {
  double x = 0;
  double y = 0;
};
using TRGBCurves_DoublePointsarray = std::vector<TRGBCurves_doublePoint>;

// For point k: c4 = x_k, c0 = y_k; c1..c3 the cubic of the segment to the next point, in t = x - x_k.
struct TRGBCurves_SplineCoefficients {
  double c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
};
using TRGBCurves_DSplinevector = std::vector<TRGBCurves_SplineCoefficients>;

// Second derivative 0 at both ends. Fewer than two points give zero records; inputs x that are not
// strictly increasing raise EIEException and leave spline unchanged.
void RGBCurves_CalcSpline(TRGBCurves_DSplinevector& spline, const TRGBCurves_DoublePointsarray& points);
// Flat outside the control points; 0 for an empty spline.
double RGBCurves_SplineValue(const TRGBCurves_DSplinevector& spline, double x);
