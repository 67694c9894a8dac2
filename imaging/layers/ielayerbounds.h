#pragma once
// The bounds a layer's settings keep, one set for every side: the setters and the mouse tools clamp into
// them, the writers refuse a layer outside them before writing a byte, and the readers refuse a record
// outside them. So whatever a layer holds can be written and read back.
//
// Positions within +-IELayerMaxPosition (the view's coordinate range); stored display sides up to
// IEImageLayerMaxSide for image layers and IEVectorLayerMaxSide for the other kinds (an image layer stored
// at 0 shows its bitmap, whose sides only the pixel limit bounds, as for any buffer, so the readers take
// every picture a layer can hold); the display area of an image layer within the pixel limit, of another
// kind within a quarter of it (shapes are drawn at double size for anti-aliasing); the rotation within one
// turn either way and its centre, a fraction of the size, within +-IELayerMaxRotateCenter (so within the
// positions' range at any stored side); the client area box within +-IELayerMaxBoxCoord (its sides fit 32
// bits); border and line widths, line-end sizes and font heights within +-IELayerMaxPen; soft-shadow
// offsets within +-IELayerMaxShadowOffset and radius within +-IELayerMaxShadowRadius, and an enabled
// shadow's grown drawing (the sides plus the shadow's margin) within the layer's area bound.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/util/iedefs.h"

class TIELayer;
class TIEBitmap;
class TFont;

constexpr int32_t IELayerMaxPosition = 1 << 24;
constexpr int32_t IEImageLayerMaxSide = 1 << 20;
constexpr int32_t IEVectorLayerMaxSide = 1 << 16;
constexpr int32_t IELayerMaxBoxCoord = (1 << 30) - 1;
constexpr double IELayerMaxRotate = 360;
constexpr double IELayerMaxRotateCenter = double(IELayerMaxPosition) / IEImageLayerMaxSide;
constexpr int32_t IELayerMaxPen = IEVectorLayerMaxSide;
constexpr int32_t IELayerMaxShadowOffset = 1000;
constexpr double IELayerMaxShadowRadius = 100;

// The largest display side and area of a layer of Kind (the area follows the pixel limit in force).
int32_t IELayerMaxSide(TIELayerKind Kind);
int64_t IELayerMaxArea(TIELayerKind Kind);

// V brought within +-Bound; NaN becomes 0.
inline double IEClampLayerValue(double V, double Bound) { return std::isnan(V) ? 0 : std::clamp(V, -Bound, Bound); }
inline int32_t IEClampLayerValue(int64_t V, int32_t Bound) {
  return static_cast<int32_t>(std::clamp<int64_t>(V, -int64_t(Bound), Bound));
}

// A font whose height lies past the pen bound is brought to it.
void IEClampLayerFont(TFont& F);

// An angle brought within one turn either way: whole turns give 0, others lose whole turns toward zero.
double IENormalizeLayerAngle(double Value);

// The stored width (Horizontal) or height Value of L brought within the side bound and, with the other side
// as L has it (and an enabled soft shadow's margin), within the area bound.
double IEClampLayerSize(TIELayer& L, double Value, bool Horizontal);

// Why L lies outside the bounds ("the size of a layer is out of range", ...), or null when it lies within.
// Kept, when given, is the bitmap whose size an image layer stored at 0 x 0 shows.
const char* IELayerBoundsFault(TIELayer& L, TIEBitmap* Kept);
// The same for L with the bitmap it holds itself.
const char* IELayerBoundsFault(TIELayer& L);
