// Perspective drawing (Heckbert's square-to-quadrilateral mapping, inverted through its adjoint) and the 3D
// turn and projection of a rectangle.
#include "imaging/proc/effects/ieperspective.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/bitmaps/iebitmap.h"
#include "imaging/proc/resample/ieresample_internal.h"
#include "imaging/util/iegeom.h"
#include "imaging/util/iepixfmt.h"

using namespace ieinternal;

namespace {

// Draws a picture onto a quadrilateral by backward mapping, so each destination pixel in the
// quadrilateral's bounding box looks up its own source pixel and no holes appear. The 3D path
// turns a flat rectangle into four space points, projects them from a viewing distance and
// truncates the results to integer corners, which then feed the same drawing routine.
// IEProjectBitmap1 joins the two halves through outCoords, which is a result when corners are
// computed and an input when only drawing. IEProjectBitmap2 merely picks the rectangle's size
// first.
inline uint8_t ToByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// dst moves towards src by t / 256; the shift floors, so a darker source rounds down.
inline uint8_t BlendTowards(uint8_t dst, uint8_t src, int32_t t) {
  // Example: dst 100, src 50 and t 128 give -6400 >> 8 = -25, so 75. The product is 64-bit and the
  // result clamped because t follows the caller's alpha limits, which need not stay within a byte.
  return ToByte(dst + ((int64_t(t) * (int32_t(src) - dst)) >> 8));
}

// Saturates the mirrored corners of IEProjectBitmap1, since doubling a large coordinate can leave
// the 32-bit range.
int32_t ToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

void IEPerspectiveTransform(TIEBitmap* SrcBitmap, TIEBitmap* DstBitmap, int32_t xx0, int32_t yy0, int32_t xx1,
                            int32_t yy1, int32_t xx2, int32_t yy2, int32_t xx3, int32_t yy3, int32_t alphaMin,
                            int32_t alphaMax, bool mergeAlpha, int32_t alpha) {
  if (!SrcBitmap || !DstBitmap || SrcBitmap->IsEmpty() || DstBitmap->IsEmpty()) return;
  if (DstBitmap->PixelFormat() != ie24RGB) return;
  // 64-bit, so that adding 1 to a corner at INT32_MAX does not overflow.
  const int64_t maxX = std::max({xx0, xx1, xx2, xx3}), maxY = std::max({yy0, yy1, yy2, yy3});
  const int64_t minX = std::min({xx0, xx1, xx2, xx3}), minY = std::min({yy0, yy1, yy2, yy3});
  const int64_t cols = maxX + 1, rows = maxY + 1;
  // Corners all left of or above the picture leave nothing to draw (and would normalise by a negative size).
  if (cols <= 0 || rows <= 0 || xx0 == xx1 || yy0 == yy2 || alpha == 0) return;

  // Corners are scaled by cols and rows, and the pixel loop must divide j and i by the same
  // values, or the inverse mapping would no longer match the corners.
  const double x0 = xx0 / double(cols), x1 = xx1 / double(cols), x2 = xx2 / double(cols), x3 = xx3 / double(cols);
  const double y0 = yy0 / double(rows), y1 = yy1 / double(rows), y2 = yy2 / double(rows), y3 = yy3 / double(rows);
  double a, b, d, e, g, h;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  // Both sums are 0 exactly when the corners form a parallelogram (x0 + x2 = x1 + x3, likewise for
  // y). The mapping is then affine and needs no perspective terms g and h.
  if (sx != 0 || sy != 0) {
    const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const double den = dx1 * dy2 - dy1 * dx2;
    // Zero when the two sides meeting at corner 2 lie on one line, which leaves g and h undefined.
    if (den == 0) return;
    g = (sx * dy2 - sy * dx2) / den;
    h = (sy * dx1 - sx * dy1) / den;
    a = x1 - x0 + g * x1;
    b = x3 - x0 + h * x3;
    d = y1 - y0 + g * y1;
    e = y3 - y0 + h * y3;
  } else {
    g = h = 0;
    a = x1 - x0;
    b = x2 - x1;
    d = y1 - y0;
    e = y2 - y1;
  }
  const double c = x0, f = y0;
  // The adjoint stands in for the inverse matrix: the two differ only by the determinant, a common
  // factor that cancels when the loop divides by q.
  const double A = e - f * h, B = c * h - b, C = b * f - c * e, D = f * g - d, E = a - c * g, F = c * d - a * f,
               G = d * h - e * g, H = b * g - a * h, I = a * e - b * d;

  // Reading the source's alpha gives it an opaque channel when it has none.
  if (!SrcBitmap->AlphaChannel()) return;
  // The source is read as three-byte pixels: another format, or the destination itself, through a copy
  // (which takes the alpha channel along).
  TIEBitmap copy;
  TIEBitmap* src = SrcBitmap;
  if (SrcBitmap->PixelFormat() != ie24RGB || SrcBitmap == DstBitmap) {
    if (!IECopyAs24(SrcBitmap, copy)) return;
    src = &copy;
  }
  TIEBitmap* srcAlpha = src->AlphaChannel();
  if (!srcAlpha) return;
  const int32_t srcW = src->Width(), srcH = src->Height();
  const int32_t dstW = DstBitmap->Width(), dstH = DstBitmap->Height();
  // A box wholly outside the picture still clamps to one edge column or row; the u and v tests in
  // the loop then decide whether its pixels are drawn.
  const int32_t colFrom = int32_t(std::min<int64_t>(std::max<int64_t>(0, minX), dstW - 1));
  const int32_t colTo = int32_t(std::min<int64_t>(std::max<int64_t>(0, maxX), dstW - 1));
  const int32_t rowFrom = int32_t(std::min<int64_t>(std::max<int64_t>(0, minY), dstH - 1));
  const int32_t rowTo = int32_t(std::min<int64_t>(std::max<int64_t>(0, maxY), dstH - 1));

  const bool gradient = alphaMin >= 0 && alphaMax >= 0;
  // In the mirror drawn by IEProjectBitmap1 yy0 is the larger y, so source row 0 lies farthest
  // from the picture's bottom edge. Weights then grow from 0 at row 0, and the reflection fades
  // with distance from that edge.
  const bool topDown = yy0 >= yy3;  // the source's first row is the quadrilateral's upper edge
  TIEBitmap* dstAlpha = mergeAlpha ? nullptr : DstBitmap->AlphaChannel();
  if (!mergeAlpha && !dstAlpha) return;
  bool clearFull = gradient && !mergeAlpha;

  TIEAccessScope sacc(src, TIEDataAccess{iedRead});
  TIEHeldRows srows(src);
  TIEAccessScope aacc(srcAlpha, TIEDataAccess{iedRead});
  TIEHeldRows arows(srcAlpha);
  for (int32_t i = rowFrom; i <= rowTo; ++i) {
    TRGB* drow = static_cast<TRGB*>(DstBitmap->GetScanLine(i));
    uint8_t* darow = dstAlpha ? static_cast<uint8_t*>(dstAlpha->GetScanLine(i)) : nullptr;
    const double y = i / double(rows);
    for (int32_t j = colFrom; j <= colTo; ++j) {
      const double x = j / double(cols);
      double q = G * x + H * y + I;
      // q is 0 on the mapping's horizon line; the substitute only avoids the division by zero, and
      // the position still has to pass the range tests.
      if (q == 0) q = 1;
      // Nearest source column, without interpolation. With srcW 4, a mapped fraction of 0.5 gives
      // 2.5 and column 2, while 0.9 gives 4.1 and is skipped. The negated test also rejects NaN,
      // and it must precede the integer conversion.
      const double u = srcW * (A * x + B * y + C) / q + 0.5;
      if (!(u >= 0 && u < srcW)) continue;
      const double v = srcH * (D * x + E * y + F) / q + 0.5;
      if (!(v >= 0 && v < srcH)) continue;
      const int32_t su = int32_t(u), sv = int32_t(v);
      const TRGB s = reinterpret_cast<const TRGB*>(srows[sv])[su];
      const int32_t sa = arows[sv][su];
      TRGB& o = drow[j];
      if (mergeAlpha) {
        int32_t t;
        if (gradient) {
          t = topDown ? int32_t(int64_t(sv) * 255 / srcH) : 255 - int32_t(int64_t(sv) * 255 / srcH);
          // The limits are applied last, so they take precedence over both the source's alpha and
          // the caller's.
          t = ilimit(std::min({t, sa, alpha}), alphaMin, alphaMax);
        } else {
          t = std::min(alpha, sa);
        }
        o = TRGB{BlendTowards(o.b, s.b, t), BlendTowards(o.g, s.g, t), BlendTowards(o.r, s.r, t)};
      } else {
        o = s;
        int32_t av;
        if (gradient) {
          // Here the fade scales the source's alpha, while the merging branch takes the smaller of
          // the two. For row 50 of 100, source alpha 200 and alpha 255, this gives 100 where
          // merging gives 127, before the limits.
          const double k = topDown ? double(sv) / srcH : 1 - double(sv) / srcH;
          av = ilimit(std::min({Trunc(k * sa), sa, alpha}), alphaMin, alphaMax);
        } else {
          av = std::min(sa, alpha);
        }
        darow[j] = ToByte(av);
        if (darow[j] != 255) clearFull = true;
      }
    }
  }
  // The full mark may not stay on a channel that received a value other than 255.
  if (dstAlpha && clearFull) dstAlpha->SetFull(false);
}

// ---- 3D helpers -----------------------------------------------------------------------------------------------

void IERotateCoordsY(TIE3DPoint& p, double a) {
  const double s = std::sin(a), c = std::cos(a);
  // Both results are computed before either is stored, as each needs the old x and z. A quarter
  // turn takes (1, 0, 0) to z = -1, so a positive angle brings the right side nearer to the
  // viewer.
  const double x = s * p.z + c * p.x, z = c * p.z - s * p.x;
  p.x = x;
  p.z = z;
}

void IERotateCoordsX(TIE3DPoint& p, double a) {
  const double s = std::sin(a), c = std::cos(a);
  // A quarter turn takes (0, 1, 0) to z = 1, so a positive angle moves the lower edge away.
  const double y = c * p.y - s * p.z, z = s * p.y + c * p.z;
  p.y = y;
  p.z = z;
}

bool IEProjectCoords(const TIE3DPoint& p, double distance, double& x, double& y) {
  // Points at z = 0 keep their coordinates; with distance 100, a point at x = 50, z = 100 lands at
  // 25.
  const double w = distance + p.z;
  if (w == 0) return false;
  const double px = p.x * distance / w, py = distance * p.y / w;
  if (!std::isfinite(px) || !std::isfinite(py)) return false;
  x = px;
  y = py;
  return true;
}

void IERotateRectangle(const TRect& rect, int32_t viewerX, int32_t viewerY, TIE3DPoint& p0, TIE3DPoint& p1,
                       TIE3DPoint& p2, TIE3DPoint& p3, double angleX, double angleY) {
  // Subtracting this offset puts the rectangle's centre at (viewerX, viewerY), while the turns run
  // about the origin. Width 100 with viewerX 10 gives ox = 40 and corners at -40 and 60.
  const double ox = (double(rect.Left) + rect.Right) / 2 - viewerX, oy = (double(rect.Top) + rect.Bottom) / 2 - viewerY;
  const auto corner = [&](TIE3DPoint& p, int32_t x, int32_t y) {
    p = TIE3DPoint{x - ox, y - oy, 0};
    IERotateCoordsY(p, angleY);
    IERotateCoordsX(p, angleX);
  };
  corner(p0, rect.Left, rect.Top);
  corner(p1, rect.Right, rect.Top);
  corner(p2, rect.Right, rect.Bottom);
  corner(p3, rect.Left, rect.Bottom);
}

bool IEProjectRectangle(const TIE3DPoint& p0, const TIE3DPoint& p1, const TIE3DPoint& p2, const TIE3DPoint& p3,
                        double distance, double& x0, double& y0, double& x1, double& y1, double& x2, double& y2,
                        double& x3, double& y3) {
  // Results are gathered here first, so a failure at a later corner leaves all the outputs
  // untouched.
  double r[8];
  if (!IEProjectCoords(p0, distance, r[0], r[1]) || !IEProjectCoords(p1, distance, r[2], r[3]) ||
      !IEProjectCoords(p2, distance, r[4], r[5]) || !IEProjectCoords(p3, distance, r[6], r[7]))
    return false;
  x0 = r[0];
  y0 = r[1];
  x1 = r[2];
  y1 = r[3];
  x2 = r[4];
  y2 = r[5];
  x3 = r[6];
  y3 = r[7];
  return true;
}

// ---- projected drawing ----------------------------------------------------------------------------------------

void IEProjectBitmap1(TIEBitmap* Bitmap, TIEBitmap* DstBitmap, int32_t centerDstX, int32_t centerDstY,
                      int32_t destWidth, int32_t destHeight, int32_t translateX, int32_t translateY, double depth,
                      double rotateX, double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                      TIEQuadCoords& outCoords, TIEProjectBitmapOp op, bool mergeAlpha, int32_t alpha) {
  if (op == ieovoCALCRECTONLY || op == ieovoFULLOP) {
    constexpr double kRad = 0.017453292519943295;
    TIE3DPoint p[4];
    IERotateRectangle(TRect(0, 0, destWidth, destHeight), translateX, translateY, p[0], p[1], p[2], p[3],
                      rotateX * kRad, rotateY * kRad);
    double x[4], y[4];
    if (!IEProjectRectangle(p[0], p[1], p[2], p[3], depth, x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3])) return;
    int32_t c[8];
    for (int k = 0; k < 4; ++k) {
      // Takes the translation out again after projecting. Unturned, with width 100, translateX 10
      // and centerDstX 200, the corners -40 and 60 become 150 and 250, centred on 200.
      const double cx = centerDstX + x[k] - translateX, cy = centerDstY + y[k] - translateY;
      // Keeps Trunc within 32 bits; outCoords is assigned only after all four corners have passed.
      if (!(std::fabs(cx) < 2147483647.0 && std::fabs(cy) < 2147483647.0)) return;
      c[2 * k] = Trunc(cx);
      c[2 * k + 1] = Trunc(cy);
    }
    outCoords = TIEQuadCoords{c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]};
  }
  if (op == ieovoDRAWONLY || op == ieovoFULLOP) {
    const TIEQuadCoords& q = outCoords;
    IEPerspectiveTransform(Bitmap, DstBitmap, q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, -1, -1, mergeAlpha,
                           alpha);
    if (specularAlphaMin > -1 && specularAlphaMax > -1) {
      // The mirror below the bottom edge: each corner reflected about the opposite corner of its side.
      const int64_t h1 = std::llabs(int64_t(q.y3) - q.y0), h2 = std::llabs(int64_t(q.y2) - q.y1);
      // With y0 = 10 and y3 = 110, h1 is 100: corner 0 moves to 210 and corner 3 to 110, so the
      // mirror hangs upside down from the bottom edge.
      IEPerspectiveTransform(Bitmap, DstBitmap, q.x0, ToInt32(q.y3 + h1), q.x1, ToInt32(q.y2 + h2), q.x2,
                             ToInt32(q.y1 + h2), q.x3, ToInt32(q.y0 + h1), specularAlphaMin, specularAlphaMax,
                             mergeAlpha, alpha);
    }
  }
}

void IEProjectBitmap2(TIEBitmap* Bitmap, TIEBitmap* DstBitmap, int32_t centerDstX, int32_t centerDstY,
                      int32_t dstWidth, int32_t dstHeight, int32_t translateX, int32_t translateY, double depth,
                      double rotateX, double rotateY, int32_t specularAlphaMin, int32_t specularAlphaMax,
                      TIEQuadCoords& outCoords, TIEProjectBitmapOp op, bool mergeAlpha, int32_t alpha) {
  // The frame's own size stays in use when there is no picture to fit, so the corners can still be
  // computed without one.
  int32_t w = dstWidth, h = dstHeight;
  if (Bitmap && !Bitmap->IsEmpty()) IEGetFitResampleSize(Bitmap->Width(), Bitmap->Height(), dstWidth, dstHeight, w, h);
  IEProjectBitmap1(Bitmap, DstBitmap, centerDstX, centerDstY, w, h, translateX, translateY, depth, rotateX, rotateY,
                   specularAlphaMin, specularAlphaMax, outCoords, op, mergeAlpha, alpha);
}
