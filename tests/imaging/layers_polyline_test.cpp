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

// A polyline layer's record with its second point's X set to Bad; the points lie in the record as
// three X, Y pairs of 32-bit integers.
TMemoryStream WithSecondPointAt(int32_t Bad) {
  TIEPolylineLayer l(nullptr);
  l.SetPoints({{0, 0}, {1000, 1000}, {500, 7}});
  TMemoryStream ms;
  l.SaveToStream(ms, false, -1);
  const int32_t pts[6] = {0, 0, 1000, 1000, 500, 7};
  const uint8_t* at = std::search(ms.Memory(), ms.Memory() + ms.Size(), reinterpret_cast<const uint8_t*>(pts),
                                  reinterpret_cast<const uint8_t*>(pts) + sizeof pts);
  EXPECT_NE(at, ms.Memory() + ms.Size());
  std::memcpy(ms.Memory() + (at - ms.Memory()) + 8, &Bad, sizeof Bad);
  ms.SetPosition(0);
  return ms;
}

}  // namespace

// The reader keeps the bound AddPoint keeps: a point outside 0..1000 is damage, refused before it is
// drawn, where the layer box's arithmetic would overflow.
TEST(PolylineLayer, APointOutsideItsSpaceIsALoadError) {
  for (int32_t x : {0, 1000, -1, 1001, INT32_MAX, INT32_MIN}) {
    TMemoryStream ms = WithSecondPointAt(x);
    TIEPolylineLayer l(nullptr);
    l.SetPoints({{3, 4}, {5, 6}});
    if (x >= 0 && x <= 1000) {
      l.LoadFromStream(ms);
      ASSERT_EQ(l.PointCount(), 3) << x;
      EXPECT_EQ(l.Points(1), TPoint(x, 1000)) << x;
      continue;
    }
    try {
      l.LoadFromStream(ms);
      ADD_FAILURE() << x << " was read";
    } catch (const EIEException& e) {
      EXPECT_NE(std::string(e.what()).find("Load Error"), std::string::npos) << e.what();
    }
    EXPECT_EQ(l.PointCount(), 2) << x;
  }
}
