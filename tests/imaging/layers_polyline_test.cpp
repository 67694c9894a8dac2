#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/extras/iecanvas.h"
#include "imaging/layers/ievectlayers.h"
#include "layer_test_util.h"
#include "platform/core/Streams.h"
#include "platform/core/Strings.h"
#include "platform/graphics/SmoothCanvas.h"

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

namespace {

// The far points of a stored layer: many, alternating near the two 32-bit corners.
std::vector<TPoint> FarZigzag(int Count) {
  std::vector<TPoint> pts;
  for (int i = 0; i < Count; ++i)
    pts.push_back(i % 2 ? TPoint(INT32_MAX - i, INT32_MAX - 3 * i) : TPoint(INT32_MIN + 5 * i, INT32_MIN + i));
  return pts;
}

}  // namespace

// A line costs the rasterizer what shows of it: far points reach the drawing cut to the area drawn (and
// a pen's breadth around it), on every way a layer is drawn: its bitmap, the view's paint, merging.
TEST(PolylineLayer, FarPointsReachTheDrawingCutToTheAreaDrawn) {
  struct TCase {
    bool Closed, Fill, Fast;
    int32_t Width, Angle;
  };
  for (const TCase& c : {TCase{true, true, false, 1, 0}, TCase{true, false, true, 5, 0}, TCase{false, false, false, 3, 30},
                         TCase{true, true, false, 9, 200}}) {
    const std::string what = std::string(c.Closed ? "closed" : "open") + (c.Fill ? " filled" : "") +
                             (c.Fast ? " fast" : "") + ", line " + std::to_string(c.Width) + ", angle " +
                             std::to_string(c.Angle);
    viewtest::TProbeView v(60, 50);
    TIEPolylineLayer* l = static_cast<TIEPolylineLayer*>(v.Layers(viewtest::AddLayer(v, ielkPolyline, 40, 30)));
    l->fPolyPoints = FarZigzag(1000);
    l->SetPolylineClosed(c.Closed);
    l->SetFillColor(c.Fill ? clBlue : clNone);
    l->SetBorderWidth(c.Width);
    l->SetRotate(c.Angle);
    TakeSmoothCanvasWidestDrawn();
    TIEBitmap* d = nullptr;
    l->CopyToBitmapEx(d, 100, 80, c.Fast, true, false, false, false, 1.0);
    std::unique_ptr<TIEBitmap> owned(d);
    // The drawing's side, and a few pen's breadths (with its miter) and the smoothing beyond each edge; uncut,
    // the lines would run 65,536 pixels beyond the box.
    const double reach = 120 + 10 * c.Width * 3;
    EXPECT_LT(TakeSmoothCanvasWidestDrawn(), reach) << what << ": the layer's bitmap";
    l->GetBitmap();
    EXPECT_LT(TakeSmoothCanvasWidestDrawn(), reach) << what << ": the layer's own bitmap";
    TIEBitmap shown(120, 90, ie24RGB);
    v.PaintToEx(&shown, nullptr, true, false);
    EXPECT_LT(TakeSmoothCanvasWidestDrawn(), reach) << what << ": the view's paint";
    v.LayersMergeAll();
    EXPECT_LT(TakeSmoothCanvasWidestDrawn(), reach) << what << ": merging";
    EXPECT_EQ(v.LayersCount(), 1) << what;
  }
}

namespace {

// One drawing through the anti-aliasing canvas of a bitmap whose top-left pixel is (Left, 0) of the drawing.
struct TStroke {
  std::vector<TPoint> Points;
  bool Closed;
  TColor Fill;
  int32_t Width;
  bool Smooth;
};

std::unique_ptr<TIEBitmap> DrawAt(const TStroke& S, int32_t Left, int32_t W, int32_t H) {
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  b->Fill(static_cast<double>(clWhite));
  TIEDrawingWindowScope origin(b.get(), TRect(Left, 0, Left + W, H));
  TIECanvas* c = b->GetIECanvas();
  TIESmoothingScope smoothing(c, S.Smooth);
  c->Pen().SetStyle(psSolid);
  c->Pen().SetMode(pmCopy);
  c->Pen().SetColor(clRed);
  c->Pen().SetWidth(S.Width);
  if (S.Fill == clNone) {
    c->Brush().SetStyle(bsClear);
  } else {
    c->Brush().SetStyle(bsSolid);
    c->Brush().SetColor(S.Fill);
  }
  if (S.Closed) c->Polygon(S.Points);
  else c->Polyline(S.Points);
  return b;
}

constexpr int kSmoothingStep = 3;

// Cut and whole, the same drawing, on the same anti-aliasing canvas.
struct TCutAndWhole {
  std::unique_ptr<TIEBitmap> Cut, Whole;
  double CutWidest = 0, WholeWidest = 0;
};

template <typename F>
TCutAndWhole BothWays(F&& Draw) {
  TCutAndWhole r;
  TakeSmoothCanvasWidestDrawn();
  r.Cut = Draw();
  r.CutWidest = TakeSmoothCanvasWidestDrawn();
  SetSmoothCanvasCutting(false);
  r.Whole = Draw();
  r.WholeWidest = TakeSmoothCanvasWidestDrawn();
  SetSmoothCanvasCutting(true);
  return r;
}

// How far a drawing is from another: the largest difference of a channel (alpha included), and the pixels
// that differ by more than a smoothing step.
struct TDiff {
  int Worst = 0, Count = 0;
};

TDiff Compare(TIEBitmap* a, TIEBitmap* b) {
  TDiff d;
  for (int32_t y = 0; y < a->Height(); ++y)
    for (int32_t x = 0; x < a->Width(); ++x) {
      const TRGB p = Pixel(a, x, y), q = Pixel(b, x, y);
      int w = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
      if (a->HasAlphaChannel()) w = std::max(w, std::abs(a->GetAlpha(x, y) - b->GetAlpha(x, y)));
      d.Worst = std::max(d.Worst, w);
      if (w > kSmoothingStep) ++d.Count;
    }
  return d;
}

// A cut line's end moves by a rounding error: a smooth drawing may change by a step where it is partly
// covered, an aliased one may flip a pixel whose centre lies on an edge.
void ExpectAlike(const TDiff& D, bool Smooth, const std::string& What) {
  if (Smooth) {
    EXPECT_LE(D.Worst, kSmoothingStep) << What;
  } else {
    EXPECT_LE(D.Count, 10) << What;
  }
}

}  // namespace

// Cutting changes nothing that shows: points far beyond a narrow window (lines too long in all to be handed
// over whole) give the pixels the whole lines give (within a step of the smoothing, where a cut line's end
// moved), thin and wide, open and closed, filled or not, smooth and aliased.
TEST(PolylineLayer, CuttingKeepsWhatShows) {
  const std::vector<std::vector<TPoint>> shapes = {
      {{-25000, 10}, {30000, 70}, {40, 95}, {29000, -40}, {-20000, 60}},
      {{10, 10}, {34000, 50}, {60, 90}, {-30000, 45}},
      {{-33000, -60}, {33000, 160}, {33000, -60}, {-33000, 160}},
  };
  for (const auto& pts : shapes)
    for (bool closed : {true, false})
      for (TColor fill : {clNone, clBlue})
        for (int32_t width : {1, 4, 11})
          for (bool smooth : {true, false}) {
            if (!closed && fill != clNone) continue;
            const TStroke s{pts, closed, fill, width, smooth};
            const std::string what = Describe(pts) + (closed ? "closed" : "open") + (fill != clNone ? " filled" : "") +
                                     ", line " + std::to_string(width) + (smooth ? " smooth" : " aliased");
            for (int32_t left : {-45, 20}) {
              const TCutAndWhole r = BothWays([&] { return DrawAt(s, left, 90, 100); });
              EXPECT_LT(r.CutWidest, 200) << what;
              EXPECT_GT(r.WholeWidest, 5000) << what;
              ExpectAlike(Compare(r.Cut.get(), r.Whole.get()), smooth, what + " window at " + std::to_string(left));
            }
          }
}

// Ordinary polylines of a layer, within the area drawn or reaching past it, reach the drawing as they are: the
// pixels (colour and alpha) are exactly those of the uncut outline; far points, cut, differ by no more than a
// step.
TEST(PolylineLayer, LayerDrawingsMatchTheUncutOutline) {
  struct TCase {
    std::vector<TPoint> Points;
    bool Closed;
    TColor Fill;
    int32_t Width, Angle;
    bool Fast, Cut;
  };
  const std::vector<TCase> cases = {
      {{{0, 1000}, {500, 0}, {1000, 1000}}, true, clBlue, 1, 0, false, false},
      {{{0, 1000}, {500, 0}, {1000, 1000}}, true, clBlue, 6, 30, false, false},
      {{{100, 100}, {900, 200}, {300, 900}, {700, 600}}, false, clNone, 3, 0, false, false},
      {{{100, 100}, {900, 200}, {300, 900}, {700, 600}}, false, clNone, 8, 0, true, false},
      {{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}, true, clYellow, 12, 200, false, false},
      {{{1100, 500}, {500, -100}, {-100, 900}}, true, clBlue, 4, 0, false, false},
      {{{1200, 500}, {500, -400}, {-300, 900}}, true, clBlue, 4, 0, false, false},
      {{{-400000, 300}, {500, 400000}, {900, 900}}, true, clBlue, 4, 0, false, true},
      {{{-400000, 300}, {500, 400000}, {900, 900}}, false, clNone, 7, 0, true, true},
      {FarZigzag(40), true, clBlue, 2, 0, false, true},
  };
  for (const TCase& c : cases) {
    const std::string what = Describe(c.Points) + (c.Closed ? "closed" : "open") + ", line " + std::to_string(c.Width) +
                             ", angle " + std::to_string(c.Angle) + (c.Fast ? " fast" : "");
    TIEPolylineLayer l(nullptr);
    l.fPolyPoints = c.Points;
    l.SetPolylineClosed(c.Closed);
    l.SetFillColor(c.Fill);
    l.SetBorderColor(clRed);
    l.SetBorderWidth(c.Width);
    l.SetRotate(c.Angle);
    const TCutAndWhole r = BothWays([&] {
      TIEBitmap* d = nullptr;
      l.CopyToBitmapEx(d, 120, 90, c.Fast, true, false, false, false, 1.0);
      return std::unique_ptr<TIEBitmap>(d);
    });
    if (c.Cut) {
      EXPECT_LT(r.CutWidest, 400) << what;
      EXPECT_GT(r.WholeWidest, r.CutWidest) << what;
      ExpectAlike(Compare(r.Cut.get(), r.Whole.get()), !c.Fast, what);
    } else {
      EXPECT_EQ(r.CutWidest, r.WholeWidest) << what;
      EXPECT_EQ(Compare(r.Cut.get(), r.Whole.get()).Worst, 0) << what;
    }
  }
}
