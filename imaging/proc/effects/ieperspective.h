#pragma once
// Drawing a picture through a perspective: onto a quadrilateral (projective mapping), or turned in 3D,
// projected onto the picture plane and drawn with an optional fading floor reflection.
//
// The source is read as ie24RGB (another format is drawn from a 24-bit copy) and gets an opaque alpha
// channel when it has none; the destination must be ie24RGB.
#include <cstdint>

#include "imaging/util/ietypes.h"

class TIEBitmap;

struct TIE3DPoint {
  double x = 0, y = 0, z = 0;
};

// Corners top-left, top-right, bottom-right, bottom-left.
struct TIEQuadCoords {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
  friend bool operator==(const TIEQuadCoords&, const TIEQuadCoords&) = default;
};

enum TIEProjectBitmapOp {
  ieovoCALCRECTONLY,  // compute the corners only
  ieovoDRAWONLY,      // draw onto the corners given
  ieovoFULLOP         // compute, then draw
};

// Maps the source's corners (0, 0), (W, 0), (W, H), (0, H) onto (xx0, yy0) .. (xx3, yy3) of the destination.
// With alphaMin and alphaMax both 0 or more the drawn alpha fades along the source's rows within
// alphaMin..alphaMax; mergeAlpha blends the colours by that alpha instead of writing the destination's
// alpha. Nothing is drawn for alpha 0, xx0 = xx1, yy0 = yy2, corners all left of or above the picture, or
// a quadrilateral whose inverse mapping degenerates.
void IEPerspectiveTransform(TIEBitmap* SrcBitmap, TIEBitmap* DstBitmap, int32_t xx0, int32_t yy0, int32_t xx1,
                            int32_t yy1, int32_t xx2, int32_t yy2, int32_t xx3, int32_t yy3, int32_t alphaMin,
                            int32_t alphaMax, bool mergeAlpha, int32_t alpha);

// Turns the destWidth x destHeight rectangle by rotateX and rotateY degrees, views it from depth, and draws
// the source onto the projected corners (outCoords) centred at (centerDstX, centerDstY); with both
// specular limits above -1 also its mirror below the bottom edge. A corner at the viewer's plane (depth + z
// = 0) or a non-finite projection leaves outCoords unchanged and draws nothing.
void IEProjectBitmap1(TIEBitmap* Bitmap, TIEBitmap* DstBitmap, int32_t centerDstX, int32_t centerDstY,
                      int32_t destWidth, int32_t destHeight, int32_t translateX, int32_t translateY, double depth,
                      double rotateX, double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                      TIEQuadCoords& outCoords, TIEProjectBitmapOp op, bool mergeAlpha, int32_t alpha);
// The same with the source's size fitted into dstWidth x dstHeight keeping its aspect ratio.
void IEProjectBitmap2(TIEBitmap* Bitmap, TIEBitmap* DstBitmap, int32_t centerDstX, int32_t centerDstY,
                      int32_t dstWidth, int32_t dstHeight, int32_t translateX, int32_t translateY, double depth,
                      double rotateX, double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                      TIEQuadCoords& outCoords, TIEProjectBitmapOp op, bool mergeAlpha, int32_t alpha);

// Rotation about the vertical (Y) and horizontal (X) axes, angle in radians.
void IERotateCoordsY(TIE3DPoint& p, double a);
void IERotateCoordsX(TIE3DPoint& p, double a);
// Perspective projection from distance; false (x, y untouched) when distance + z is 0 or the result is
// not finite.
bool IEProjectCoords(const TIE3DPoint& p, double distance, double& x, double& y);
// The corners top-left, top-right, bottom-right, bottom-left of the rectangle, centred on the viewer
// (viewerX, viewerY), rotated by angleY about the vertical axis and then by angleX about the horizontal one.
void IERotateRectangle(const TRect& rect, int32_t viewerX, int32_t viewerY, TIE3DPoint& p0, TIE3DPoint& p1,
                       TIE3DPoint& p2, TIE3DPoint& p3, double angleX, double angleY);
// Projects the four points in order; false when one of them cannot be projected.
bool IEProjectRectangle(const TIE3DPoint& p0, const TIE3DPoint& p1, const TIE3DPoint& p2, const TIE3DPoint& p3,
                        double distance, double& x0, double& y0, double& x1, double& y1, double& x2, double& y2,
                        double& x3, double& y3);
