/*
 * Checks shape layers by drawing them into bitmaps and probing single pixels and alpha values, and
 * checks the outline generator and the simple shape drawing directly. Most drawing tests copy a
 * layer without a view; the last two put it into a probe view, zoom it and paint it through
 * PaintTo, which brings in screen coordinates and the layer's cache. Probes sit a few pixels away
 * from curved edges so that anti-aliasing doesn't decide the result.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "imaging/extras/iecanvas.h"
#include "imaging/extras/ieshapes.h"
#include "imaging/layers/ievectlayers.h"
#include "layer_test_util.h"
#include "platform/core/Strings.h"

using namespace layertest;
using viewtest::TProbeView;

namespace {

// The pointer goes in as null, so the copy creates the bitmap, and the returned unique_ptr takes
// ownership of it.
std::unique_ptr<TIEBitmap> Draw(TIEShapeLayer& l, int32_t w, int32_t h, bool alpha) {
  TIEBitmap* d = nullptr;
  l.CopyToBitmapEx(d, w, h, false, alpha, false, false, false, 1.0);
  return std::unique_ptr<TIEBitmap>(d);
}

// The tolerance applies to each channel separately and is inclusive.
bool Near(TRGB a, TRGB b, int tol) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(ShapeLayer, Defaults) {
  TIEShapeLayer l(nullptr);
  EXPECT_EQ(l.Kind(), ielkShape);
  EXPECT_EQ(l.Width(), 100);
  EXPECT_EQ(l.Height(), 100);
  EXPECT_EQ(l.Shape(), iesEllipse);
  EXPECT_EQ(l.BorderColor(), clBlack);
  EXPECT_EQ(l.FillColor(), clRed);
  EXPECT_EQ(l.FillColor2(), clNone);
  EXPECT_EQ(l.FillGradient(), gdVertical);
  EXPECT_TRUE(l.SupportsFeature(ielfFill));
  EXPECT_TRUE(l.SupportsFeature(ielfGradient));
  EXPECT_FALSE(l.SupportsFeature(ielfMoveRotationCenter));
}

TEST(ShapeLayer, LockedEllipseIsACentredCircle) {
  TIEShapeLayer l(nullptr);
  l.SetWidth(100);
  l.SetHeight(50);
  l.SetAspectRatioLocked(true);
  // Without a border the alpha comes from the fill alone.
  l.SetBorderColor(clNone);
  auto b = Draw(l, 100, 50, true);
  // The circle's diameter is the shorter side, 50, centred on x = 50, which gives the span 25 to
  // 75. The probes at 22, 28 and 78 stay three pixels off its edges.
  EXPECT_EQ(b->GetAlpha(50, 25), 255);
  EXPECT_EQ(b->GetAlpha(22, 25), 0);  // left of the circle (x 25..75)
  EXPECT_EQ(b->GetAlpha(78, 25), 0);
  EXPECT_EQ(b->GetAlpha(28, 25), 255);
  EXPECT_EQ(b->GetAlpha(50, 1), 255);
  EXPECT_EQ(Pixel(b.get(), 50, 25), Rgb(255, 0, 0));
}

TEST(ShapeLayer, GradientOnAnEllipseAndOnARectangle) {
  for (TIEShape s : {iesEllipse, iesRectangle}) {
    TIEShapeLayer l(nullptr);
    l.SetShape(s);
    l.SetBorderColor(clNone);
    l.SetFillColor(clRed);
    l.SetFillColor2(clBlue);
    auto b = Draw(l, 100, 100, true);
    // The default gradient is vertical, from FillColor at the top to FillColor2 at the bottom.
    // Three rows in from either end the colour is nearly pure; halfway, at row 50 of 100, each
    // channel is about 255 / 2, and the tolerance of 12 leaves room for rounding.
    const TRGB top = Pixel(b.get(), 50, 3), bottom = Pixel(b.get(), 50, 96), mid = Pixel(b.get(), 50, 50);
    EXPECT_GT(top.r, 200) << s;
    EXPECT_LT(top.b, 60) << s;
    EXPECT_GT(bottom.b, 200) << s;
    EXPECT_LT(bottom.r, 60) << s;
    EXPECT_TRUE(Near(mid, Rgb(128, 0, 127), 12)) << s;
  }
}

TEST(ShapeLayer, NoBorderColourMeansNoBorderAndNoShrinking) {
  TIEShapeLayer l(nullptr);
  l.SetShape(iesRectangle);
  l.SetBorderColor(clNone);
  // A width of 5 would inset the fill if it counted without a colour; the corner pixels show that
  // the fill still reaches the edges of the box.
  l.SetBorderWidth(5);
  auto b = Draw(l, 100, 100, true);
  EXPECT_EQ(Pixel(b.get(), 0, 0), Rgb(255, 0, 0));
  EXPECT_EQ(Pixel(b.get(), 99, 99), Rgb(255, 0, 0));
  EXPECT_EQ(b->GetAlpha(0, 0), 255);
}

TEST(ShapeLayer, ThinBorderSurvivesSmallZoom) {
  TIEBitmap b(40, 40, ie24RGB);
  b.Fill(static_cast<double>(clWhite));
  // A pen of 1 at zoom 0.3 scales to less than a pixel, yet has to be drawn one pixel wide: column
  // 0 is black and column 1 is untouched.
  IEDrawSimpleShape(b.GetIECanvas(), 0, 0, 40, 40, clBlack, 1, clNone, clNone, gdVertical, 0.3, iesRectangle, false);
  EXPECT_EQ(Pixel(&b, 0, 20), Rgb(0, 0, 0));
  EXPECT_EQ(Pixel(&b, 1, 20), Rgb(255, 255, 255));
  // A box no larger than the pen draws nothing.
  TIEBitmap s(10, 10, ie24RGB);
  s.Fill(static_cast<double>(clWhite));
  IEDrawSimpleShape(s.GetIECanvas(), 2, 2, 4, 4, clBlack, 4, clRed, clNone, gdVertical, 1, iesRectangle, false);
  EXPECT_EQ(Pixel(&s, 4, 4), Rgb(255, 255, 255));
}

TEST(ShapeLayer, AntiAliasedCopyHasNoAlphaOutsideTheShape) {
  TIEShapeLayer l(nullptr);
  TIEBitmap* d = nullptr;
  // The layer is 100 x 100, so this also stretches it to the size asked for. The corners lie
  // outside the ellipse and must stay fully transparent, even with smoothed edges.
  l.CopyToBitmap(d, 200, 100, true, false);
  std::unique_ptr<TIEBitmap> owned(d);
  ASSERT_EQ(d->Width(), 200);
  ASSERT_EQ(d->Height(), 100);
  EXPECT_EQ(d->GetAlpha(0, 0), 0);
  EXPECT_EQ(d->GetAlpha(199, 99), 0);
  EXPECT_EQ(d->GetAlpha(100, 50), 255);
  EXPECT_EQ(Pixel(d, 100, 50), Rgb(255, 0, 0));
}

TEST(ShapeLayer, TurnedRectangleAndOtherShapesTakeTheOutlinePath) {
  TIEShapeLayer l(nullptr);
  l.SetShape(iesRectangle);
  l.SetBorderColor(clNone);
  l.SetRotate(90);
  auto r90 = Draw(l, 100, 100, true);
  // A square turned by a quarter covers the same box, so its corner stays filled.
  EXPECT_EQ(r90->GetAlpha(1, 1), 255);
  l.SetRotate(45);
  auto r45 = Draw(l, 100, 100, true);
  EXPECT_EQ(r45->GetAlpha(2, 2), 0);  // a diamond now
  EXPECT_EQ(r45->GetAlpha(50, 50), 255);
  l.SetRotate(0);
  l.SetShape(iesCircularFrame);
  auto ring = Draw(l, 100, 100, true);
  EXPECT_EQ(ring->GetAlpha(50, 50), 0);  // the hole
  // Three pixels below the top edge, within the band of the ring.
  EXPECT_EQ(ring->GetAlpha(50, 3), 255);
}

TEST(ShapeOutlines, EveryShapeFitsTheBoxWithinItsPointBudget) {
  // Relies on the shape values being consecutive; a shape with a value above iesCircularFrame
  // would not be covered.
  for (int s = 0; s <= iesCircularFrame; ++s) {
    const auto pts = IEGenerateShapePoints(static_cast<TIEShape>(s), 0);
    EXPECT_GE(pts.size(), 3u) << s;
    EXPECT_LE(pts.size(), 102u) << s;
    for (const TPoint& p : pts) {
      // Outlines are given on a 0 to 1000 grid, both ends included, which drawing code can scale
      // to any box.
      EXPECT_TRUE(p.X >= 0 && p.X <= 1000 && p.Y >= 0 && p.Y <= 1000) << s;
    }
    EXPECT_GT(IEShapePreferredAspectRatio(static_cast<TIEShape>(s)), 0) << s;
  }
  // A custom star takes two points per spike, so 7 gives 14, while a custom shape takes one per
  // corner, so 9 gives 9.
  EXPECT_EQ(IEGenerateShapePoints(iesCustomStar, 7).size(), 14u);
  EXPECT_EQ(IEGenerateShapePoints(iesCustomShape, 9).size(), 9u);
}

TEST(ShapeLayer, KindKeysAndCopying) {
  TIEShapeLayer l(nullptr);
  l.SetProperties(u"IELP_Shape", u"14");
  l.SetProperties(u"IELP_ShapeModifier", u"7");
  EXPECT_EQ(l.Shape(), iesStar5);
  TIELayerProps p;
  l.GetProperties(p);
  // The shape's own keys come last, after the ones common to layers, so they are found by counting
  // from the end.
  EXPECT_EQ(StringToUTF8(p[p.size() - 2]), "IELP_Shape=14");
  EXPECT_EQ(StringToUTF8(p.back()), "IELP_ShapeModifier=7");
  // 61 is not a valid shape, so the star read from 14 stays.
  l.SetProperties(u"IELP_Shape", u"61");
  EXPECT_EQ(l.Shape(), iesStar5);
  TIEShapeLayer m(nullptr);
  m.Assign(&l);
  EXPECT_EQ(m.Shape(), iesStar5);
  EXPECT_EQ(m.ShapeModifier(), 7);
  TIEShapeLayer n(nullptr);
  // Swap exchanges both ways: n gets the star and l is left with the ellipse that n was created
  // with.
  n.Swap(&l);
  EXPECT_EQ(n.Shape(), iesStar5);
  EXPECT_EQ(l.Shape(), iesEllipse);
  EXPECT_FALSE(n.GetAsSVG().empty());
  EXPECT_EQ(m.PreferredAspectRatio(), 1.0);
}

TEST(ShapeLayer, PaintedThroughTheBaseFrameWithItsCache) {
  TProbeView v{60, 60};
  v.SetLayersCaching(-1);
  auto* s = static_cast<TIEShapeLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIEShapeLayer>(&v))));
  s->SetShape(iesRectangle);
  s->SetBorderColor(clNone);
  s->SetWidth(20);
  s->SetHeight(10);
  s->SetPosX(5);
  s->SetPosY(7);
  // At 200 percent the 20 x 10 layer at (5, 7) covers 40 x 20 pixels from (10, 14).
  viewtest::ZoomAtOrigin(v, 200);
  TIEBitmap dest(120, 120, ie24RGB);
  dest.Fill(0.0);
  s->PaintTo(&dest, 1, nullptr, nullptr, nullptr, 0, 0, 120, 120, 0, 0, 60, 60, true, false, rfNone, ierNone, false);
  // Drawn at screen size (40 x 20 at (10, 14)), twice that inside the cache for anti-aliasing.
  ASSERT_NE(s->fLayerCacheBitmap, nullptr);
  EXPECT_EQ(s->fLayerCacheBitmap->Width(), 80);
  // One probe inside the box, one left of its edge at x = 10 and one below its edge at y = 34.
  EXPECT_EQ(Pixel(&dest, 30, 24), Rgb(255, 0, 0));
  EXPECT_EQ(Pixel(&dest, 8, 24), Rgb(0, 0, 0));
  EXPECT_EQ(Pixel(&dest, 30, 36), Rgb(0, 0, 0));
  // The right and bottom edges are the start plus the size, 10 + 40 and 14 + 20.
  EXPECT_EQ(s->ClientAreaBox(), TRect(10, 14, 50, 34));
  EXPECT_NEAR(s->fOriginalAspectRatio, 2.0, 1e-9);
}

// Painted through the window that reaches a small destination, an anti-aliased shape shows what its whole
// drawing shows there (within a level), along straight, turned and clipped edges alike.
TEST(ShapeLayer, AWindowOfTheDrawingAgreesWithTheWholeDrawing) {
  struct TCase {
    TIEShape Shape;
    int32_t Rotate, X, Y;  // the layer at (-X, -Y): the window starts X, Y into the drawing
  };
  // The offsets pick different edges. With (250, 230) the 120 pixel window would reach to (370,
  // 350), past the 320 x 300 layer, so the clipped end is compared too.
  const TCase cases[] = {{iesEllipse, 0, 0, 0},     {iesEllipse, 0, 150, 100}, {iesEllipse, 30, 150, 100},
                         {iesRectangle, 30, 0, 0},  {iesRectangle, 30, 250, 230}, {iesStar5, 0, 100, 0},
                         {iesHeart, 45, 250, 40},   {iesCloud, 17, 90, 170}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << int(c.Shape) << " turned " << c.Rotate << " at " << c.X << "," << c.Y);
    TProbeView v{60, 60};
    auto* s = static_cast<TIEShapeLayer*>(v.Layers(viewtest::AddLayer(v, std::make_unique<TIEShapeLayer>(&v))));
    s->SetShape(c.Shape);
    s->SetBorderWidth(3);
    s->SetRotate(c.Rotate);
    // Large enough to force the window: doubled, the drawing is 640 x 600 = 384000 pixels, against
    // 4 x 120 x 120 = 57600 for the small destination. For 700 x 700 the limit is 1960000, so the
    // whole is drawn.
    s->SetWidth(320);
    s->SetHeight(300);
    s->SetPosX(-c.X);
    s->SetPosY(-c.Y);
    // At 100 percent a layer unit is one pixel, so the offsets are exact pixel positions.
    viewtest::ZoomAtOrigin(v, 100);
    // Only the size of the destination changes between the two calls. Both start black, so pixels
    // outside the shape agree.
    const auto paint = [&](int32_t size) {
      auto d = std::make_unique<TIEBitmap>(size, size, ie24RGB);
      d->Fill(0.0);
      s->PaintTo(d.get(), 1, nullptr, nullptr, nullptr, 0, 0, size, size, 0, 0, 60, 60, true, false, rfNone, ierNone,
                 false);
      return d;
    };
    // 120 x 120 takes the window (the doubled drawing is more than four times its area); 700 x 700 the whole.
    const auto window = paint(120), whole = paint(700);
    int differing = 0, worst = 0;
    for (int32_t y = 0; y < 120; ++y)
      for (int32_t x = 0; x < 120; ++x) {
        const TRGB a = Pixel(window.get(), x, y), b = Pixel(whole.get(), x, y);
        const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        worst = std::max(worst, d);
        // One level of difference is allowed for rounding. Pixels are counted rather than asserted
        // one by one, so a failure gives one total and the worst difference.
        differing += d > 1;
      }
    EXPECT_EQ(differing, 0) << "worst " << worst;
  }
}

}  // namespace
