// Rotation, bounding boxes, one-bit planes and fitting.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/util/iegeom.h"

TEST(GeomRotate, IntegerPointsTurnCounterClockwise) {
  TPoint p[] = {{10, 0}, {0, 10}};
  IERotatePoints(p, 2, 90, 0, 0);
  EXPECT_EQ(p[0], TPoint(0, -10));  // upward on the screen
  EXPECT_EQ(p[1], TPoint(10, 0));
  TPoint q[] = {{15, 5}};
  IERotatePoints(q, 1, 180, 10, 5);
  EXPECT_EQ(q[0], TPoint(5, 5));
  // Offsets are truncated before the centre is added: 30 degrees of (10, 0) gives (8.66, -5).
  TPoint r[] = {{10, 0}};
  IERotatePoints(r, 1, 30, 0, 0);
  EXPECT_EQ(r[0], TPoint(8, -4));  // -4.99999... truncates toward zero
}

TEST(GeomRotate, DoublePointsAndCentroid) {
  double x = 10, y = 0;
  IEDRotatePoint(x, y, 90, 0, 0);
  EXPECT_NEAR(x, 0, 1e-12);
  EXPECT_NEAR(y, -10, 1e-12);

  std::vector<TIE2DPoint> sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const TIE2DPoint c = IECalcPolygonCentroid(sq);
  EXPECT_NEAR(c.X, 5, 1e-12);
  EXPECT_NEAR(c.Y, 5, 1e-12);
  IEDRotatePoints(sq, 90);
  EXPECT_NEAR(sq[0].X, 0, 1e-9);
  EXPECT_NEAR(sq[0].Y, 10, 1e-9);

  // A set without area: the centre of its bounding box.
  const std::vector<TIE2DPoint> line = {{0, 0}, {4, 2}, {8, 4}};
  const TIE2DPoint lc = IECalcPolygonCentroid(line);
  EXPECT_EQ(lc.X, 4);
  EXPECT_EQ(lc.Y, 2);
  EXPECT_EQ(IECalcPolygonCentroid(std::vector<TIE2DPoint>{}), (TIE2DPoint{0, 0}));

  TIE2DPoint q1, q2;
  IEDRotateTwoPoints(90, {0, 0}, {10, 0}, q1, q2);
  EXPECT_NEAR(q1.X, 5, 1e-9);
  EXPECT_NEAR(q1.Y, 5, 1e-9);
  EXPECT_NEAR(q2.Y, -5, 1e-9);

  std::vector<TIE2DPoint> w = {{2, 0}};
  IEDRotatePointsWithCenter(w, -90, 1, 0);
  EXPECT_NEAR(w[0].X, 1, 1e-12);
  EXPECT_NEAR(w[0].Y, 1, 1e-12);
}

TEST(GeomRotate, BoundingBoxesAndSizes) {
  int w, h;
  IECalcRotatedBitmapSizes(100, 50, 49.5, 24.5, 90, w, h);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 100);
  IECalcRotatedBitmapSizes(100, 50, 49.5, 24.5, 0, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  const auto box = IECalcRotatedRectBoundingBox({0, 0}, {10, 10}, {5, 5}, 45);
  EXPECT_NEAR(box[0].X, 5 - 5 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(box[1].Y, 5 + 5 * std::sqrt(2.0), 1e-9);
}

TEST(GeomRotate, DisplayAngleAndOffsetPoint) {
  EXPECT_EQ(DuvarEzRotateAngleToAngle(90), -90);
  EXPECT_EQ(DuvarEzRotateAngleToAngle(-90), 90);
  EXPECT_EQ(DuvarEzRotateAngleToAngle(270), 90);
  EXPECT_EQ(DuvarEzRotateAngleToAngle(-270), -90);
  EXPECT_EQ(DuvarEzRotateAngleToAngle(-180), 180);
  EXPECT_EQ(OffsetPoint({10, 10}, 5, 0), TPoint(15, 10));
  EXPECT_EQ(OffsetPoint({10, 10}, 5, 90), TPoint(10, 5));
  EXPECT_EQ(OffsetPoint({10, 10}, 5, 180), TPoint(5, 10));
}

TEST(GeomRotate, OneBitPlanes) {
  // 8 x 2 plane, rows padded to 32 bits: the top-left pixel is set.
  std::vector<uint8_t> src(8, 0);
  src[0] = 0x80;
  std::vector<uint8_t> out;
  int w, h;
  IERotateBits(src.data(), 8, 2, 32, 0, 0, 0, false, false, out, w, h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(out, src);

  // A 4 x 4 plane with its top row set, turned 90 degrees about its middle, keeping the size: each
  // output pixel (x, y) reads the source at (y, 3 - x), so the set row lands in the right column.
  std::vector<uint8_t> sq(4, 0);
  sq[0] = 0xF0;
  IERotateBits(sq.data(), 4, 4, 8, 1.5, 1.5, 90, false, true, out, w, h);
  ASSERT_EQ(out.size(), 4u);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(out[y] & 0xF0, 0x10) << y;

  // The fill bit covers what falls outside the source.
  std::vector<uint8_t> one(4, 0);
  IERotateBits(one.data(), 4, 1, 32, 0, 0, 180, true, true, out, w, h);
  EXPECT_EQ(out[0] & 0xF0, 0x70);  // only x = 0 maps back into the source
}

TEST(GeomRotate, CursorResourcePlanes) {
  // Hot spot (2, 3), a 16 x 16 1-bit cursor: header height 32, colour table, image plane, mask plane.
  std::vector<uint8_t> res(4 + 40 + 8 + 2 * 16 * 4, 0);
  res[0] = 2; res[2] = 3;
  res[4] = 40; res[8] = 16; res[12] = 32; res[16] = 1; res[18] = 1;
  const size_t image = 4 + 40 + 8, mask = image + 64;
  res[image] = 0xFF;   // image row 0: first 8 pixels
  for (int i = 0; i < 64; ++i) res[mask + i] = 0;
  TIERotatedCursorPlanes planes;
  ASSERT_TRUE(IERotateCursorResource(res.data(), res.size(), 0, planes));
  EXPECT_EQ(planes.Width, 16);
  EXPECT_EQ(planes.Height, 16);
  EXPECT_EQ(planes.HotSpotX, 2);
  EXPECT_EQ(planes.HotSpotY, 3);
  EXPECT_EQ(planes.Image[0], 0xFF);
  ASSERT_TRUE(IERotateCursorResource(res.data(), res.size(), 90, planes));
  EXPECT_EQ(planes.Mask.size(), 64u);
  // The rotated mask is filled with 1 where the source does not reach.
  EXPECT_NE(planes.Mask[15 * 4 + 1], 0);
  // Short data and other bit counts are refused.
  EXPECT_FALSE(IERotateCursorResource(res.data(), 50, 0, planes));
  res[18] = 4;
  EXPECT_FALSE(IERotateCursorResource(res.data(), res.size(), 0, planes));
}

TEST(GeomRotate, RotatedCursorThroughTheInstalledHooks) {
  std::vector<uint8_t> res(4 + 40 + 8 + 2 * 16 * 4, 0);
  res[4] = 40; res[8] = 16; res[12] = 32; res[16] = 1; res[18] = 1;
  EXPECT_EQ(IECreateRotatedCursor(u"GRIP", 30), nullptr);  // nothing installed
  int made = 0;
  static int token;
  IECursorResourceProvider = [&](const String& name, std::vector<uint8_t>& data) {
    if (name != u"GRIP") return false;
    data = res;
    return true;
  };
  IECursorFactory = [&](const TIERotatedCursorPlanes& p) -> TIECursorHandle {
    ++made;
    EXPECT_EQ(p.Width, 16);
    return &token;
  };
  EXPECT_EQ(IECreateRotatedCursor(u"GRIP", 30), &token);
  EXPECT_EQ(IECreateRotatedCursor(u"MISSING", 30), nullptr);
  EXPECT_EQ(made, 1);
  IECursorResourceProvider = nullptr;
  IECursorFactory = nullptr;
}

TEST(GeomFit, ImageRectWithinArea) {
  EXPECT_EQ(GetImageRectWithinArea(400, 200, 100, 100, 0, 0, false, true, true, true, 0, _fmFitWithinRect),
            TRect(0, 25, 100, 75));
  // Filling with overlap follows the shorter side.
  EXPECT_EQ(GetImageRectWithinArea(400, 200, 100, 100, 0, 0, false, true, true, true, 0, _fmFillRect_WithOverlap),
            TRect(-50, 0, 150, 100));
  // No shrinking: the size stays and is centred.
  EXPECT_EQ(GetImageRectWithinArea(400, 200, 100, 100, 10, 20, false, false, true, true), TRect(-140, -30, 260, 170));
  // Area as a rectangle.
  EXPECT_EQ(GetImageRectWithinArea(400, 200, TRect(10, 10, 110, 110), false, true, false, false),
            TRect(10, 10, 110, 60));
  // Nothing to fit.
  EXPECT_EQ(GetImageRectWithinArea(0, 200, 100, 100, 5, 6, true, true, true, true), TRect(5, 6, 5, 6));
  // Auto-crop 50%: the image is scaled as if half of it were cropped, capped by the other side.
  EXPECT_EQ(GetImageRectWithinArea(400, 200, 100, 100, 0, 0, false, true, false, false, 50), TRect(0, 0, 200, 100));
  EXPECT_EQ(GetImageRectWithinArea(400, 100, 100, 100, 0, 0, false, true, false, false, 100), TRect(0, 0, 400, 100));
}

TEST(GeomFit, ImageSizeWithinArea) {
  EXPECT_EQ(GetImageSizeWithinArea(50, 50, 100, 200, false, _fmFitWithinRect), TPoint(50, 50));
  EXPECT_EQ(GetImageSizeWithinArea(50, 50, 100, 200, true, _fmFitWithinRect), TPoint(100, 100));
  EXPECT_EQ(GetImageSizeWithinArea(50, 50, 100, 200, true, _fmFillRect_WithOverlap), TPoint(200, 200));
}

TEST(GeomFit, FitResampleSizes) {
  int w = -1, h = -1;
  IEGetFitResampleSize(1000, 10, 100, 100, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 1);
  IEGetFitResampleSize(10, 20, 100, 100, w, h);  // enlarging allowed
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 100);
  w = h = -7;
  IEGetFitResampleSize(0, 20, 100, 100, w, h);
  EXPECT_EQ(w, -7);  // nothing written

  int sw, sh, rw, rh;
  IEGetFitResampleSizeWithAutoCrop(400, 200, 100, 100, sw, sh, 0, rw, rh);
  EXPECT_EQ(sw, 100);
  EXPECT_EQ(sh, 50);
  EXPECT_EQ(rw, 100);
  EXPECT_EQ(rh, 50);
  IEGetFitResampleSizeWithAutoCrop(400, 200, 100, 100, sw, sh, 50, rw, rh);
  EXPECT_EQ(rw, 200);
  EXPECT_EQ(rh, 100);
  EXPECT_EQ(sw, 100);
  EXPECT_EQ(sh, 100);
  IEGetFitResampleSizeWithAutoCrop(200, 400, 100, 100, sw, sh, 0, rw, rh);
  EXPECT_EQ(sw, 50);
  EXPECT_EQ(sh, 100);
  IEGetFitResampleSizeWithAutoCrop(400, 0, 100, 100, sw, sh, 150, rw, rh);
  EXPECT_EQ(sw | sh | rw | rh, 0);
}

TEST(GeomFit, AdjustRectToAspectRatio) {
  // 100 x 50 made 1:1 without overlap handling: the width stays and the height grows about the middle.
  EXPECT_EQ(IEAdjustRectToAspectRatio(TRect(0, 0, 100, 50), 1000, 1000, 1, 1, _fmFitWithinRect),
            TRect(0, -25, 100, 75));
  EXPECT_EQ(IEAdjustRectToAspectRatio(TRect(0, 0, 50, 100), 1000, 1000, 1, 1, _fmFitWithinRect),
            TRect(-25, 0, 75, 100));
  // With overlap handling the rectangle is kept inside: the larger side shrinks, then it is moved in.
  EXPECT_EQ(IEAdjustRectToAspectRatio(TRect(0, 0, 100, 50), 1000, 1000, 1, 1, _fmFillRect_WithOverlap),
            TRect(25, 0, 75, 50));
  EXPECT_EQ(IEAdjustRectToAspectRatio(TRect(100, 100, 200, 150), 1000, 1000, 1, 1, _fmFillRect_WithOverlap),
            TRect(125, 100, 175, 150));
  // A zero ratio answers the rectangle unchanged.
  EXPECT_EQ(IEAdjustRectToAspectRatio(TRect(3, 4, 50, 60), 100, 100, 0, 1, _fmFitWithinRect), TRect(3, 4, 50, 60));
  // Filling never reaches past the maximum size.
  for (int l = 0; l < 200; l += 37)
    for (int t = 0; t < 200; t += 41)
      for (int sz = 10; sz < 300; sz += 53)
        for (double ratio : {0.3, 1.0, 1.777, 4.0}) {
          const TRect r = IEAdjustRectToAspectRatio(TRect(l, t, l + sz, t + sz / 2 + 5), 200, 150, ratio, 1,
                                                    _fmFillRect_WithOverlap);
          EXPECT_LE(r.Right, 200);
          EXPECT_LE(r.Bottom, 150);
        }
}

TEST(GeomFit, CentreBilinearAndRectified) {
  int l = 0, t = 0, r = 10, b = 20;
  IECenterRectInRect(0, 0, 100, 100, l, t, r, b);
  EXPECT_EQ(TRect(l, t, r, b), TRect(45, 40, 55, 60));

  EXPECT_EQ(IEBilinear(0.5, 0.5, 0, 100, 100, 200), 100);
  EXPECT_EQ(IEBilinear(3.25, 7.0, 0, 100, 0, 100), 25);
  EXPECT_EQ(IEBilinear(-0.25, 0, 0, 100, 0, 100), 75);  // fraction of a negative value counts from below

  // A true rectangle seen head-on answers |m3 - m4| / |m1 - m4|.
  EXPECT_NEAR(IERectifiedRectangleAspectRatio(0, 0, 200, 0, 200, 100, 0, 100, 100, 50), 2, 1e-9);
  // A trapezoid seen in perspective gives a finite positive ratio.
  const double r2 = IERectifiedRectangleAspectRatio(10, 0, 190, 0, 200, 100, 0, 100, 100, 60);
  EXPECT_GT(r2, 0);
  EXPECT_TRUE(std::isfinite(r2));
  // Collapsed corners fall back to the plain ratio without dividing by zero.
  EXPECT_EQ(IERectifiedRectangleAspectRatio(0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
}

TEST(GeomFit, LineWithinRect) {
  TPoint p1, p2;
  CalcLineWithinRect(TRect(0, 0, 100, 100), 0, p1, p2);
  EXPECT_EQ(p1, TPoint(0, 50));
  EXPECT_EQ(p2, TPoint(100, 50));
  CalcLineWithinRect(TRect(0, 0, 100, 100), 90, p1, p2);
  EXPECT_EQ(p1, TPoint(50, 100));
  EXPECT_EQ(p2, TPoint(50, 0));
  CalcLineWithinRect(TRect(0, 0, 100, 100), 180, p1, p2);
  EXPECT_EQ(p1, TPoint(100, 50));
  EXPECT_EQ(p2, TPoint(0, 50));
  CalcLineWithinRect(TRect(0, 0, 100, 100), 45, p1, p2);
  EXPECT_EQ(p1, TPoint(0, 100));
  EXPECT_EQ(p2, TPoint(100, 0));
  CalcLineWithinRect(TRect(10, 10, 5, 20), 30, p1, p2);
  EXPECT_EQ(p1, TPoint(-1, -1));
  EXPECT_EQ(p2, TPoint(-1, -1));
  // A wide rectangle at a steep angle ends on top and bottom.
  CalcLineWithinRect(TRect(0, 0, 200, 100), 60, p1, p2);
  EXPECT_EQ(p1.Y, 100);
  EXPECT_EQ(p2.Y, 0);
}
