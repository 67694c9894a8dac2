#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/layers/ievectlayers.h"
#include "layer_test_util.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"

using namespace layertest;

namespace {

TEST(PolylineLayer, PointsAreClampedAndRepeatsDropped) {
  TIEPolylineLayer l(nullptr);
  EXPECT_EQ(l.Width(), 100);
  EXPECT_EQ(l.PointCount(), 0);
  l.AddPoint(1200, -5);
  l.AddPoint(1200, -5);
  ASSERT_EQ(l.PointCount(), 1);
  EXPECT_EQ(l.Points(0), TPoint(1000, 0));
  EXPECT_EQ(l.Points(1), TPoint(-1, -1));
  EXPECT_EQ(l.Points(-1), TPoint(-1, -1));
  l.SetPoints({{0, 0}, {500, 500}, {500, 500}, {0, 1000}}, true);
  EXPECT_EQ(l.PointCount(), 3);
  EXPECT_TRUE(l.PolylineClosed());
  l.RemovePoint(1);  // the neighbours left are different: both stay
  EXPECT_EQ(l.PointCount(), 2);
  l.RemovePoint(7);
  EXPECT_EQ(l.PointCount(), 2);
  l.SetPoints({{5, 5}, {9, 9}, {5, 5}});
  l.RemovePoint(1);  // neighbours collapse
  EXPECT_EQ(l.PointCount(), 1);
}

TEST(PolylineLayer, SimplifyingACircleKeepsItsEnds) {
  TIEPolylineLayer l(nullptr);
  std::vector<TPoint> circle;
  for (int i = 0; i < 100; ++i) {
    const double a = 2 * M_PI * i / 100;
    circle.push_back(TPoint(500 + Round(400 * std::cos(a)), 500 + Round(400 * std::sin(a))));
  }
  l.SetPoints(circle);
  l.SimplifyPolygon(4);
  EXPECT_LE(l.PointCount(), 4);
  EXPECT_EQ(l.Points(0), circle.front());
  EXPECT_EQ(l.Points(l.PointCount() - 1), circle.back());
  l.SimplifyPolygon(0);  // counts as 2, and ends
  EXPECT_EQ(l.PointCount(), 2);
}

TEST(PolylineLayer, CollinearRunShrinksToItsEnds) {
  std::vector<TPoint> run;
  for (int i = 0; i <= 20; ++i) run.push_back(TPoint(i * 40, 100 + (i % 2)));
  const auto s = IESimplifyPolygon(2.0, run);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], run.front());
  EXPECT_EQ(s[1], run.back());
  // A corner beyond the tolerance stays.
  const auto corner = IESimplifyPolygon(2.0, {{0, 0}, {100, 0}, {200, 0}, {200, 100}, {200, 200}});
  EXPECT_EQ(corner, (std::vector<TPoint>{{0, 0}, {200, 0}, {200, 200}}));
}

TEST(PolylineLayer, PointsAsText) {
  TIEPolylineLayer l(nullptr);
  l.SetPoints({{1, 2}, {300, 400}, {1000, 0}});
  TIELayerProps p;
  l.GetProperties(p);
  EXPECT_EQ(StringToUTF8(p[p.size() - 2]), "IELP_PolylinePoints=1,2,300,400,1000,0");
  TIEPolylineLayer m(nullptr);
  m.SetProperties(p);
  EXPECT_EQ(m.fPolyPoints, l.fPolyPoints);
  m.SetProperties(u"IELP_PolylinePoints", u"");
  EXPECT_EQ(m.PointCount(), 0);
  m.SetProperties(u"IELP_PolylinePoints", u"5,6,7");  // the unpaired number is dropped
  EXPECT_EQ(m.fPolyPoints, (std::vector<TPoint>{{5, 6}}));
  m.SetProperties(u"IELP_PolylinePoints", u"5,x");  // not a number: nothing changes
  EXPECT_EQ(m.fPolyPoints, (std::vector<TPoint>{{5, 6}}));
  TIEPolylineLayer e(nullptr);
  e.GetProperties(p);
  EXPECT_EQ(StringToUTF8(p[p.size() - 2]), "IELP_PolylinePoints=");
}

TEST(PolylineLayer, DrawsAClosedTriangleWithAlpha) {
  TIEPolylineLayer l(nullptr);
  l.SetPoints({{0, 1000}, {500, 0}, {1000, 1000}}, true);
  l.SetFillColor(clBlue);
  l.SetBorderColor(clRed);
  TIEBitmap* d = nullptr;
  l.CopyToBitmapEx(d, 100, 100, false, true, false, false, false, 1.0);
  std::unique_ptr<TIEBitmap> owned(d);
  EXPECT_EQ(Pixel(d, 50, 70), Rgb(0, 0, 255));
  EXPECT_EQ(d->GetAlpha(50, 70), 255);
  EXPECT_EQ(d->GetAlpha(5, 5), 0);
  EXPECT_EQ(l.fDrawnPoints.size(), 3u);
  EXPECT_EQ(l.fDrawnPoints[1], TPoint(50, 0));
  EXPECT_TRUE(l.SupportsFeature(ielfFill));
  l.SetPolylineClosed(false);
  EXPECT_FALSE(l.SupportsFeature(ielfFill));
  EXPECT_NE(l.GetAsSVG().find("<polyline points=\"0,100 50,0 100,100\""), std::string::npos) << l.GetAsSVG();
  l.SetPoints(iesDiamond, true);
  EXPECT_EQ(l.PointCount(), 4);
  EXPECT_EQ(l.fOriginalAspectRatio, 1.0);
}

}  // namespace

namespace {

// Points set through the public list, outside the 0..1000 space that AddPoint keeps, up to the 32-bit ends.
const std::vector<std::vector<TPoint>> kOutsidePoints = {
    {{1200, 500}, {500, -20}},
    {{INT32_MAX, 0}, {0, INT32_MAX}, {500, 500}},
    {{INT32_MIN, 0}, {0, INT32_MIN}, {500, 500}},
    {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN}},
};

std::string Describe(const std::vector<TPoint>& Points) {
  std::string d;
  for (const TPoint& p : Points) d += "(" + std::to_string(p.X) + ", " + std::to_string(p.Y) + ") ";
  return d;
}

}  // namespace

// The record keeps the points as they are: a layer the writer takes loads back with the same points.
TEST(PolylineLayer, PointsOutsideItsSpaceSaveAndLoadBackAsTheyAre) {
  for (const std::vector<TPoint>& pts : kOutsidePoints) {
    TIEPolylineLayer l(nullptr);
    l.fPolyPoints = pts;
    TMemoryStream ms;
    l.SaveToStream(ms, false, -1);
    ms.SetPosition(0);
    TIEPolylineLayer back(nullptr);
    back.LoadFromStream(ms);
    EXPECT_EQ(back.fPolyPoints, pts) << Describe(pts);
    EXPECT_EQ(ms.Position(), ms.Size()) << Describe(pts);
  }
}

// Any 32-bit point is drawn, turned or not, with thin and wide lines, smooth and aliased, its place held on
// the side of the layer box where the point lies.
TEST(PolylineLayer, DrawsAnyPointOnItsSideOfTheBox) {
  // -1: before the span, 1: beyond it, 0: within.
  auto side = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? -1 : v > hi ? 1 : 0; };
  for (const std::vector<TPoint>& pts : kOutsidePoints)
    for (int32_t angle : {0, 180, 30})
      for (int32_t width : {1, 3}) {
        const bool fast = width > 1;  // the aliased drawing, with a wide line
        const std::string what = Describe(pts) + "angle " + std::to_string(angle) + ", line " + std::to_string(width);
        TIEPolylineLayer l(nullptr);
        l.fPolyPoints = pts;
        l.SetPolylineClosed(true);
        l.SetBorderWidth(width);
        l.SetRotate(angle);
        TIEBitmap* d = nullptr;
        l.CopyToBitmapEx(d, 100, 100, fast, true, false, false, false, 1.0);
        std::unique_ptr<TIEBitmap> owned(d);
        ASSERT_EQ(l.fDrawnPoints.size(), pts.size()) << what;
        EXPECT_FALSE(l.GetAsSVG().empty()) << what;
        if (angle != 0) continue;
        for (size_t i = 0; i < pts.size(); ++i) {
          EXPECT_EQ(side(l.fDrawnPoints[i].X, 0, 99), side(pts[i].X, 0, 1000)) << what << " point " << i;
          EXPECT_EQ(side(l.fDrawnPoints[i].Y, 0, 99), side(pts[i].Y, 0, 1000)) << what << " point " << i;
        }
      }
  // A point a fifth beyond the box lies where the box's scale puts it.
  TIEPolylineLayer l(nullptr);
  l.fPolyPoints = {{1200, 500}, {500, -200}};
  TIEBitmap* d = nullptr;
  l.CopyToBitmapEx(d, 100, 100, false, false, false, false, false, 1.0);
  std::unique_ptr<TIEBitmap> owned(d);
  EXPECT_EQ(l.fDrawnPoints, (std::vector<TPoint>{{119, 50}, {50, -20}}));
}
