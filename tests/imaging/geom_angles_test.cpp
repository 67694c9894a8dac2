// Angles, distances and hit tests.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "imaging/util/iegeom.h"

namespace {
constexpr double pi = std::numbers::pi;
}

TEST(GeomAngles, ArcCosAndConversions) {
  EXPECT_EQ(IEArcCos(-1), 0);
  EXPECT_EQ(IEArcCos(1), 0);
  EXPECT_DOUBLE_EQ(IEArcCos(0), pi / 2);
  EXPECT_DOUBLE_EQ(IEDegreesToRadians(180), pi);
  EXPECT_DOUBLE_EQ(IERadiansToDegrees(pi / 2), 90);
}

TEST(GeomAngles, Angle2Directions) {
  struct Case { int x1, y1, x2, y2; double expected; };
  const Case cases[] = {
      {0, 0, 1, -1, pi / 4}, {0, 0, 1, 1, 7 * pi / 4}, {0, 0, -1, 0, pi}, {3, 3, 3, 3, 0},
      {0, 0, 0, -5, pi / 2}, {0, 0, 0, 5, 3 * pi / 2}, {0, 0, 7, 0, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(IEAngle2(c.x1, c.y1, c.x2, c.y2), c.expected, 1e-12);
}

TEST(GeomAngles, AngleBetweenVectors) {
  // P1->P2 to the right, P2->P3 upward: a right angle.
  EXPECT_NEAR(IEAngle(0, 0, 10, 0, 10, -10), pi / 2, 1e-12);
  // Reversing direction has cosine -1, which IEArcCos answers with 0.
  EXPECT_EQ(IEAngle(0, 0, 10, 0, 0, 0), 0);
  // A vector without length.
  EXPECT_EQ(IEAngle(5, 5, 5, 5, 9, 9), 0);
}

TEST(GeomAngles, CcwCollinearCases) {
  EXPECT_EQ(ccw(0, 0, 10, 0, 20, 0), 1);    // beyond P2
  EXPECT_EQ(ccw(0, 0, 10, 0, 5, 0), 0);     // between P1 and P2
  EXPECT_EQ(ccw(0, 0, 10, 0, -5, 0), -1);   // behind P1
  EXPECT_EQ(ccw(0, 0, 10, 0, 5, 5), 1);
  EXPECT_EQ(ccw(0, 0, 10, 0, 5, -5), -1);
  // Far-apart points do not overflow.
  EXPECT_EQ(ccw(-2000000000, -2000000000, 2000000000, 2000000000, 2000000000, -2000000000), -1);
}

TEST(GeomAngles, Angle3AtVertex) {
  EXPECT_NEAR(IEAngle3(0, 0, 10, 0, 10, 10), pi / 2, 1e-9);
  EXPECT_NEAR(IEAngle3(0, 0, 10, 0, 10, -10), 3 * pi / 2, 1e-9);
  // A straight angle stays pi even when rounding pushes the cosine past -1.
  EXPECT_NEAR(IEAngle3(0, 0, 3, 0, 7, 0), pi, 1e-9);
}

TEST(GeomAngles, ReferenceAngleKeepsSign) {
  EXPECT_EQ(IEGetReferenceAngle(370), 10);
  EXPECT_EQ(IEGetReferenceAngle(-10), -10);
  EXPECT_EQ(IEGetReferenceAngle(-360), -360);
  EXPECT_EQ(IEGetReferenceAngle(0), 0);
  EXPECT_EQ(IEGetReferenceAngle(720), 0);
  EXPECT_EQ(IEGetReferenceAngle(-370), -10);
}

TEST(GeomDistances, PointLineAndSegment) {
  EXPECT_DOUBLE_EQ(_DistPoint2Point(0, 0, 3, 4), 5);
  EXPECT_DOUBLE_EQ(IEDDistPoint2Point(0.5, 0, 0.5, 2), 2);
  EXPECT_DOUBLE_EQ(_DistPoint2Line(5, 3, 0, 0, 10, 0), 3);
  // A "line" through two equal points measures to that point instead of dividing by zero.
  EXPECT_DOUBLE_EQ(_DistPoint2Line(3, 4, 0, 0, 0, 0), 5);
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(5, 3, 0, 0, 10, 0), 3);
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(13, 4, 0, 0, 10, 0), 5);   // beyond the end
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(-3, -4, 0, 0, 10, 0), 5);  // before the start
  EXPECT_DOUBLE_EQ(_DistPoint2Seg(3, 4, 0, 0, 0, 0), 5);     // degenerate
  EXPECT_EQ(_DistPoint2Seg(100000, 0, 0, 0, 10, 0), 1000000);
  // On the segment itself.
  EXPECT_EQ(_DistPoint2Seg(4, 0, 0, 0, 10, 0), 0);
}

TEST(GeomDistances, PolylineEdgesAndMapping) {
  const TPoint pts[] = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(_DistPoint2Polyline(5, 0, pts, 3, 0, 0, 0, 0, 1, 1, false, 1), 0);
  EXPECT_EQ(_DistPoint2Polyline(10, 5, pts, 3, 0, 0, 0, 0, 1, 1, false, 1), 0);
  // The closing edge counts only when closed.
  EXPECT_NEAR(_DistPoint2Polyline(3, 3, pts, 3, 0, 0, 0, 0, 1, 1, true, 1), 0, 1e-9);
  EXPECT_NEAR(_DistPoint2Polyline(3, 3, pts, 3, 0, 0, 0, 0, 1, 1, false, 1), 3, 1e-9);
  // Mapped: zoom 2, base (0, 0), offset (100, 50): the first edge runs from (100, 50) to (120, 50).
  EXPECT_EQ(_DistPoint2Polyline(110, 53, pts, 3, 0, 0, 100, 50, 2, 2, false, 1), 3);
  EXPECT_EQ(_DistPoint2Polyline(0, 0, pts, 0, 0, 0, 0, 0, 1, 1, false, 1), 1000000);
  // A wide pen: offsets -2..2 horizontally and 2 vertically bring the edge to y = 2.
  EXPECT_EQ(_DistPoint2Polyline(5, 3, pts, 2, 0, 0, 0, 0, 1, 1, false, 4), 1);
}

TEST(GeomDistances, EllipseOutlineAndFill) {
  // Circle of radius 50 about (50, 50).
  const double onRight = IEDistPoint2Ellipse(100, 50, 0, 0, 100, 100, false, 1);
  EXPECT_LT(onRight, 1.0);
  const double outside = IEDistPoint2Ellipse(120, 50, 0, 0, 100, 100, false, 1);
  EXPECT_NEAR(outside, 20, 1.0);
  // The centre is 50 away from the outline but inside the filled ellipse.
  EXPECT_GT(IEDistPoint2Ellipse(50, 50, 0, 0, 100, 100, false, 1), 45);
  EXPECT_EQ(IEDistPoint2Ellipse(50, 50, 0, 0, 100, 100, true, 1), 0);
  EXPECT_EQ(IEDistPoint2Ellipse(50, 50, 0, 0, 100, 100, true, -1), 2147483647.0);
  // The top of the outline.
  EXPECT_LT(IEDistPoint2Ellipse(50, 0, 0, 0, 100, 100, false, 1), 1.5);
  // Absurd sizes finish.
  EXPECT_GE(IEDistPoint2Ellipse(0, 0, -2000000000, -2000000000, 2000000000, 2000000000, true, 1), 0);
}

TEST(GeomDistances, BoxEdges) {
  EXPECT_EQ(IEDist2Box(5, 0, 0, 0, 10, 10, false, 1), 0);
  EXPECT_EQ(IEDist2Box(10, 7, 0, 0, 10, 10, false, 1), 0);
  EXPECT_EQ(IEDist2Box(5, 5, 0, 0, 10, 10, false, 1), 5);
  EXPECT_EQ(IEDist2Box(5, 5, 0, 0, 10, 10, true, 1), 0);
  EXPECT_EQ(IEDist2Box(13, 5, 0, 0, 10, 10, true, 1), 3);
  // Corners given in reverse order still make a filled box.
  EXPECT_EQ(IEDist2Box(5, 5, 10, 10, 0, 0, true, 1), 0);
  // A pen of width 4 shifts the box by -2..2.
  EXPECT_EQ(IEDist2Box(13, 5, 0, 0, 10, 10, false, 4), 1);
}

TEST(GeomDistances, TrianglesAndPerpendiculars) {
  const TIE2DPoint a{0, 0}, b{10, 0}, c{4, 3};
  EXPECT_NEAR(IEDistParallelLines(a, b, c), 3, 1e-9);
  EXPECT_DOUBLE_EQ(IESignedTriangleArea(a, b, c), 15);
  EXPECT_DOUBLE_EQ(IESignedTriangleArea(a, c, b), -15);
  EXPECT_NEAR(IEDistParallelLines(a, a, c), 5, 1e-12);  // no line: distance to the point
  double dx, dy;
  IEOrthogonalTranslate(a, b, c, dx, dy);
  EXPECT_NEAR(dx, 0, 1e-9);
  EXPECT_NEAR(dy, 3, 1e-9);  // the line y = 0 moves down onto y = 3
  IEOrthogonalTranslate(a, b, TIE2DPoint{4, -3}, dx, dy);
  EXPECT_NEAR(dy, -3, 1e-9);
  IEOrthogonalTranslate(a, a, c, dx, dy);
  EXPECT_EQ(dx, 0);
  EXPECT_EQ(dy, 0);
  const TIE2DPoint f = IECalcOrthogonalLinesIntersectingPoint({0, 0}, 1, {0, 10});
  EXPECT_NEAR(f.X, 5, 1e-12);
  EXPECT_NEAR(f.Y, 5, 1e-12);
}

TEST(GeomHitTests, PointInPolygonEdges) {
  const TPoint sq[] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  struct Case { int x, y; bool in; };
  const Case cases[] = {
      {5, 5, true}, {15, 5, false}, {0, 5, true},   // left edge counts
      {10, 5, false},                                // right edge does not
      {5, 0, true},                                  // top edge counts (upper end)
      {5, 10, false},                                // bottom edge does not
      {-1, 5, false}, {5, -1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IEISPointInPoly(c.x, c.y, sq, 4), c.in) << c.x << "," << c.y;
    const std::vector<TIE2DPoint> dsq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_EQ(IEDISPointInPoly(c.x, c.y, dsq), c.in) << c.x << "," << c.y;
  }
  EXPECT_FALSE(IEISPointInPoly(1, 1, sq, 0));
  // Mapped: the square zoomed by 2 and moved to (100, 100).
  EXPECT_TRUE(IEISPointInPoly2(115, 115, sq, 4, 0, 0, 100, 100, 2, 2));
  EXPECT_FALSE(IEISPointInPoly2(125, 115, sq, 4, 0, 0, 100, 100, 2, 2));
  // Large coordinates do not overflow the edge products.
  const TPoint big[] = {{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000},
                        {-2000000000, 2000000000}};
  EXPECT_TRUE(IEISPointInPoly(1999999999, 1999999999, big, 4));
}

TEST(GeomHitTests, RectangleTests) {
  EXPECT_TRUE(IEPointInRect(10, 10, 0, 0, 10, 10));
  EXPECT_FALSE(IEPointInRect(5, 5, 10, 10, 0, 0));  // unordered corners
  EXPECT_TRUE(IEPointInRect(0, 10, TRect(0, 0, 10, 10)));
  EXPECT_TRUE(_InRectO(5, 5, 10, 10, 0, 0));
  EXPECT_FALSE(_InRectO(11, 5, 10, 10, 0, 0));
  EXPECT_TRUE(_RectXRect(0, 0, 10, 10, 10, 10, 20, 20));   // touching
  EXPECT_TRUE(_RectXRect(10, 10, 0, 0, 5, 5, 20, 20));
  EXPECT_FALSE(_RectXRect(0, 0, 10, 10, 11, 0, 20, 10));
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 2, 2, 8, 8), 2);      // within
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 5, 5, 15, 15), 1);    // crossing
  EXPECT_EQ(_RectPRect(0, 0, 10, 10, 20, 20, 30, 30), 0);  // apart
}

TEST(GeomPointSets, RangeAndScale) {
  int minX, minY, maxX, maxY;
  IEGetPointsRange(nullptr, 0, minX, minY, maxX, maxY);
  EXPECT_EQ(minX | minY | maxX | maxY, 0);
  TPoint pts[] = {{2, 4}, {12, 4}, {12, 9}};
  IEGetPointsRange(pts, 3, minX, minY, maxX, maxY);
  EXPECT_EQ(minX, 2);
  EXPECT_EQ(maxY, 9);

  IEScalePoints(pts, 3, 0, 0, 100, 100, false);
  EXPECT_EQ(pts[0], TPoint(0, 0));
  EXPECT_EQ(pts[1], TPoint(100, 0));
  EXPECT_EQ(pts[2], TPoint(100, 100));

  // Keeping the aspect: 10 x 5 into 100 x 100 scales by 10 and centres vertically.
  TPoint q[] = {{2, 4}, {12, 4}, {12, 9}};
  IEScalePoints(q, 3, 0, 0, 100, 100, true);
  EXPECT_EQ(q[0], TPoint(0, 25));
  EXPECT_EQ(q[2], TPoint(100, 75));

  // A set without extent stays as it is.
  TPoint flat[] = {{3, 7}, {9, 7}};
  IEScalePoints(flat, 2, 0, 0, 100, 100, false);
  EXPECT_EQ(flat[0], TPoint(3, 7));
  EXPECT_EQ(flat[1], TPoint(9, 7));
}

TEST(GeomPointSets, SnappingPolygonPoints) {
  struct Case { int x, y, nx, ny, ex, ey; };
  const Case cases[] = {
      {0, 0, 100, 5, 100, 0},      // horizontal
      {0, 0, 5, 100, 0, 100},      // vertical
      {0, 0, 100, 90, 100, 100},   // diagonal down-right
      {0, 0, 90, 100, 100, 100},
      {0, 0, -100, -90, -90, -90},  // up-left: the longer side is shortened
      {0, 0, -90, -100, -90, -90},
      {0, 0, -100, 90, -100, 100},
      {0, 0, -90, 100, -100, 100},
      {0, 0, 100, -90, 100, -100},
      {0, 0, 90, -100, 100, -100},
      {50, 50, 50, 60, 50, 60},    // vertical step already straight
  };
  for (const Case& c : cases) {
    int nx = c.nx, ny = c.ny;
    _CastPolySelCC(c.x, c.y, nx, ny);
    EXPECT_EQ(nx, c.ex) << c.nx << "," << c.ny;
    EXPECT_EQ(ny, c.ey) << c.nx << "," << c.ny;
  }
}

TEST(GeomPointSets, BezierSamples) {
  TPoint out[4];
  IEBezier2D4Controls({0, 0}, {0, 100}, {100, 100}, {100, 0}, out, 1);
  EXPECT_EQ(out[0], TPoint(100, 0));
  IEBezier2D4Controls({0, 0}, {0, 100}, {100, 100}, {100, 0}, out, 2);
  EXPECT_EQ(out[0], TPoint(50, 75));
  EXPECT_EQ(out[1], TPoint(100, 0));
  IEBezier2D4Controls({0, 0}, {0, 0}, {30, 30}, {30, 30}, out, 3);
  EXPECT_EQ(out[2], TPoint(30, 30));
}
